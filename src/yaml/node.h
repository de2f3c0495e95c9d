#pragma once
// The node tree of one YAML document. Nodes are immutable once built and owned
// by their Document; an alias is a node of its own that points at the anchored
// node, which is shared, never copied. Merge keys are already applied: a
// mapping that had "<<" entries holds the merged pairs instead.
//
// A node is 32 bytes: large job files have hundreds of thousands of them, and
// fresh memory costs page faults. The rare tag and anchor live just before the
// node in the same allocation.
#include <cstdint>
#include <string_view>

namespace tw::yaml {

enum class Kind : uint8_t { Scalar, Sequence, Mapping, Alias };

enum class Style : uint8_t {
    Plain,
    SingleQuoted,
    DoubleQuoted,
    Literal,
    Folded,
    Block,  // a sequence or mapping in block style
    Flow,   // a sequence or mapping in flow style
};

struct NodeProperties {
    std::string_view tag;  // as given, with "!!" expanded
    std::string_view anchor;
};

struct Node {
    Kind kind = Kind::Scalar;
    Style style = Style::Plain;
    // Nesting levels below and including this node, aliases followed (saturating).
    uint16_t height = 1;
    uint32_t line = 0;         // counted from 1
    uint32_t column : 31 = 0;  // counted from 1
    uint32_t hasProperties : 1 = 0;
    // Scalar: text length. Sequence: items. Mapping: pairs.
    uint32_t length = 0;
    // Nodes a full walk visits, aliases followed (saturating).
    uint64_t expanded = 1;
    // Scalar: text bytes. Sequence: items. Mapping: key, value, key, value...
    // Alias: the anchored node.
    const void* data = nullptr;

    bool IsScalar() const { return kind == Kind::Scalar; }
    bool IsSequence() const { return kind == Kind::Sequence; }
    bool IsMapping() const { return kind == Kind::Mapping; }
    bool IsAlias() const { return kind == Kind::Alias; }

    // Scalar content as written (escapes resolved); for an alias, the anchor name.
    std::string_view Text() const {
        if (kind == Kind::Scalar) return {static_cast<const char*>(data), length};
        if (kind == Kind::Alias) return Target()->Anchor();
        return {};
    }
    std::string_view Tag() const { return hasProperties ? properties()->tag : std::string_view(); }
    std::string_view Anchor() const { return hasProperties ? properties()->anchor : std::string_view(); }

    // Items of a sequence, pairs of a mapping; 0 for scalars and aliases.
    uint32_t size() const { return kind == Kind::Sequence || kind == Kind::Mapping ? length : 0; }
    const Node& Item(uint32_t i) const { return *children()[i]; }
    const Node& Key(uint32_t i) const { return *children()[size_t{2} * i]; }
    const Node& value(uint32_t i) const { return *children()[size_t{2} * i + 1]; }

    const Node* Target() const { return kind == Kind::Alias ? static_cast<const Node*>(data) : nullptr; }
    // The node itself, or the node an alias stands for.
    const Node& Resolved() const { return kind == Kind::Alias ? *Target() : *this; }

private:
    const Node* const* children() const { return static_cast<const Node* const*>(data); }
    const NodeProperties* properties() const {
        return reinterpret_cast<const NodeProperties*>(reinterpret_cast<const char*>(this) - sizeof(NodeProperties));
    }
};

static_assert(sizeof(Node) == 32);
static_assert(sizeof(NodeProperties) % alignof(Node) == 0);

}  // namespace tw::yaml
