#include "yaml/document.h"

#include <yaml.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "yaml/arena.h"
#include "yaml/resolve.h"

namespace tw::yaml {

namespace {
struct DocumentStore {
    Arena arena;
    size_t nodes = 0;
};
}  // namespace

struct Document::Impl : DocumentStore {};

Document::Document(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;
size_t Document::nodeCount() const { return impl_->nodes; }
size_t Document::bytesReserved() const { return impl_->arena.bytesReserved(); }

namespace {

std::string lineMessage(uint64_t line, std::string_view text) {
    std::string out = "line " + std::to_string(line) + ": ";
    out += text;
    return out;
}

std::string quoted(std::string_view s) {
    std::string out = "\"";
    out += s;
    out += '"';
    return out;
}

uint64_t saturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Hands libyaml the input piece by piece, never past a line that may start the
// next document, so nothing after the first document is decoded (a broken byte
// there must not fail the load).
struct Source {
    const char* begin;
    const char* pos;
    const char* end;
    const char* stopAt = nullptr;  // the end of a marker line that a piece cut through
};

bool startsDocumentMarker(const char* p, const char* end) {
    return end - p >= 3 && (std::memcmp(p, "---", 3) == 0 || std::memcmp(p, "...", 3) == 0);
}

// The start of the line after p, or null when it is not before limit.
const char* nextLine(const char* p, const char* limit) {
    const void* nl = std::memchr(p, '\n', limit - p);
    return nl ? static_cast<const char*>(nl) + 1 : nullptr;
}

int readInput(void* data, unsigned char* buffer, size_t size, size_t* sizeRead) {
    auto* src = static_cast<Source*>(data);
    const char* limit = src->pos + std::min<size_t>(size, src->end - src->pos);
    if (src->stopAt && src->pos < src->stopAt) {
        limit = std::min(limit, src->stopAt);
    } else {
        bool atLineStart = src->pos == src->begin || src->pos[-1] == '\n';
        for (const char* line = atLineStart ? src->pos : nextLine(src->pos, limit); line && line < limit;
             line = nextLine(line, limit)) {
            if (startsDocumentMarker(line, src->end)) {
                const char* markerEnd = nextLine(line, src->end);
                src->stopAt = markerEnd ? markerEnd : src->end;
                limit = std::min(limit, src->stopAt);
                break;
            }
        }
    }
    size_t n = limit - src->pos;
    std::memcpy(buffer, src->pos, n);
    src->pos += n;
    *sizeRead = n;
    return 1;
}

class Builder {
public:
    Builder(DocumentStore& doc, std::string_view input, const Limits& limits)
        : doc_(doc), input_(input), limits_(limits) {}

    Result<const Node*> run() {
        yaml_parser_t parser;
        if (!yaml_parser_initialize(&parser)) return Error("cannot start the YAML reader");
        Source src{input_.data(), input_.data(), input_.data() + input_.size()};
        yaml_parser_set_input(&parser, readInput, &src);
        auto result = loop(parser);
        yaml_parser_delete(&parser);
        return result;
    }

private:
    Result<const Node*> loop(yaml_parser_t& parser) {
        while (!root_ && !error_) {
            yaml_event_t event;
            if (!yaml_parser_parse(&parser, &event)) return Error(parserError(parser));
            switch (event.type) {
            case YAML_STREAM_END_EVENT:
                yaml_event_delete(&event);
                return Error("EOF");
            case YAML_SCALAR_EVENT:
                scalar(event);
                break;
            case YAML_SEQUENCE_START_EVENT:
                startCollection(event, Kind::Sequence, event.data.sequence_start.anchor,
                                event.data.sequence_start.tag,
                                event.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE);
                break;
            case YAML_MAPPING_START_EVENT:
                startCollection(event, Kind::Mapping, event.data.mapping_start.anchor, event.data.mapping_start.tag,
                                event.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE);
                break;
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT:
                endCollection();
                break;
            case YAML_ALIAS_EVENT:
                alias(event);
                break;
            default:
                break;
            }
            yaml_event_delete(&event);
        }
        if (error_) return *error_;
        if (root_->expanded > expandedLimit())
            return Error(lineMessage(root_->line, "too many nodes produced through aliases (more than " +
                                                      std::to_string(expandedLimit()) + ")"));
        return root_;
    }

    uint64_t expandedLimit() const { return std::max(limits_.minExpandedNodes, limits_.aliasRatio * doc_.nodes); }

    Node* newNode(const yaml_event_t& event, Kind kind, const unsigned char* anchor = nullptr,
                  const unsigned char* tag = nullptr) {
        Node* n;
        if (anchor || tag) {
            struct WithProperties {
                NodeProperties properties;
                Node node;
            };
            static_assert(offsetof(WithProperties, node) == sizeof(NodeProperties));
            auto* w = doc_.arena.make<WithProperties>();
            w->properties.tag = copyText(tag);
            w->properties.anchor = copyText(anchor);
            n = &w->node;
            n->hasProperties = 1;
            if (anchor) anchors_[w->properties.anchor] = n;
        } else {
            n = doc_.arena.make<Node>();
        }
        n->kind = kind;
        n->line = static_cast<uint32_t>(event.start_mark.line + 1);
        n->column = static_cast<uint32_t>(event.start_mark.column + 1);
        ++doc_.nodes;
        return n;
    }

    std::string_view copyText(const unsigned char* s) {
        if (!s) return {};
        return doc_.arena.copy(reinterpret_cast<const char*>(s), std::strlen(reinterpret_cast<const char*>(s)));
    }

    void scalar(const yaml_event_t& event) {
        const auto& s = event.data.scalar;
        Node* n = newNode(event, Kind::Scalar, s.anchor, s.tag);
        n->data = doc_.arena.copy(reinterpret_cast<const char*>(s.value), s.length).data();
        n->length = static_cast<uint32_t>(s.length);
        switch (s.style) {
        case YAML_SINGLE_QUOTED_SCALAR_STYLE: n->style = Style::SingleQuoted; break;
        case YAML_DOUBLE_QUOTED_SCALAR_STYLE: n->style = Style::DoubleQuoted; break;
        case YAML_LITERAL_SCALAR_STYLE: n->style = Style::Literal; break;
        case YAML_FOLDED_SCALAR_STYLE: n->style = Style::Folded; break;
        default: n->style = Style::Plain; break;
        }
        add(n);
    }

    void startCollection(const yaml_event_t& event, Kind kind, const unsigned char* anchor,
                         const unsigned char* tag, bool flow) {
        if (stack_.size() >= limits_.maxDepth) {
            fail(event.start_mark.line + 1, depthMessage());
            return;
        }
        Node* n = newNode(event, kind, anchor, tag);
        n->style = flow ? Style::Flow : Style::Block;
        n->height = 0;  // marks the node as unfinished until its end event
        stack_.push_back({n, pending_.size()});
    }

    void endCollection() {
        Frame frame = stack_.back();
        stack_.pop_back();
        Node* n = frame.node;
        const Node** first = pending_.data() + frame.start;
        size_t count = pending_.size() - frame.start;
        // A block mapping starts at its first entry, also when an anchor or a
        // tag on an earlier line introduced it.
        if (n->kind == Kind::Mapping && n->style == Style::Block && n->hasProperties && count > 0) {
            n->line = first[0]->line;
            n->column = first[0]->column;
        }
        if (n->kind == Kind::Mapping) {
            if (!finishMapping(n, first, count)) return;
        } else {
            setChildren(n, first, count, count);
        }
        pending_.resize(frame.start);
        if (!error_) add(n);
    }

    void setChildren(Node* n, const Node* const* items, size_t size, size_t count) {
        const Node** children = doc_.arena.array<const Node*>(size);
        uint32_t height = 0;
        uint64_t expanded = 1;
        for (size_t i = 0; i < size; ++i) {
            children[i] = items[i];
            height = std::max<uint32_t>(height, items[i]->height);
            expanded = saturatingAdd(expanded, items[i]->expanded);
        }
        n->data = children;
        n->length = static_cast<uint32_t>(count);
        n->height = static_cast<uint16_t>(std::min<uint32_t>(height + 1, UINT16_MAX));
        n->expanded = expanded;
        if (height + 1 > limits_.maxDepth) fail(n->line, depthMessage());
    }

    static bool isMergeKey(const Node& key) {
        if (!key.isScalar()) return false;
        if (!key.tag().empty()) return CoreTagName(key.tag()) == "merge";
        return key.style == Style::Plain && key.text() == "<<";
    }

    // What makes two keys the same key: their text, with every null spelling
    // counting as the empty text. Collections have no identity here.
    static std::optional<std::string_view> keyIdentity(const Node& key) {
        const Node& k = key.resolved();
        if (!k.isScalar()) return std::nullopt;
        if (IsNull(k)) return std::string_view();
        return k.text();
    }

    bool finishMapping(Node* n, const Node** pairs, size_t count) {
        size_t pairCount = count / 2;
        std::vector<const Node*> merges;
        std::vector<const Node*> keep;  // pairs without merge keys, when there are any
        bool hasMerge = false;
        for (size_t i = 0; i < pairCount; ++i)
            if (isMergeKey(*pairs[2 * i])) hasMerge = true;

        // Explicit keys must be unique, and so must the merge key.
        KeySet seen;
        const Node* mergeKey = nullptr;
        for (size_t i = 0; i < pairCount; ++i) {
            const Node* key = pairs[2 * i];
            const Node* earlier = nullptr;
            std::optional<std::string_view> id;
            if (isMergeKey(*key)) {
                id = "<<";
                earlier = mergeKey;
                mergeKey = key;
            } else if ((id = keyIdentity(*key))) {
                earlier = seen.insert(*id, key, pairCount);
            }
            if (earlier) {
                fail(key->line, "key " + quoted(*id) + " already defined at line " + std::to_string(earlier->line));
                return false;
            }
        }
        if (!hasMerge) {
            setChildren(n, pairs, count, pairCount);
            return true;
        }

        for (size_t i = 0; i < pairCount; ++i) {
            const Node* key = pairs[2 * i];
            const Node* value = pairs[2 * i + 1];
            if (!isMergeKey(*key)) {
                keep.push_back(key);
                keep.push_back(value);
                continue;
            }
            const Node& v = value->resolved();
            if (v.isMapping()) {
                merges.push_back(&v);
            } else if (v.isSequence()) {
                for (uint32_t k = 0; k < v.size(); ++k) {
                    const Node& m = v.item(k).resolved();
                    if (!m.isMapping()) {
                        fail(v.item(k).line, "a merge key needs a mapping or a list of mappings");
                        return false;
                    }
                    merges.push_back(&m);
                }
            } else {
                fail(value->line, "a merge key needs a mapping or a list of mappings");
                return false;
            }
        }

        // Explicit keys win over merged ones, earlier merged mappings over later ones.
        for (const Node* m : merges) {
            mergeCopies_ = saturatingAdd(mergeCopies_, m->size());
            if (mergeCopies_ > expandedLimit()) {
                fail(n->line, "too many entries produced through merge keys (more than " +
                                  std::to_string(expandedLimit()) + ")");
                return false;
            }
            for (uint32_t k = 0; k < m->size(); ++k) {
                const Node* key = &m->key(k);
                auto id = keyIdentity(*key);
                if (id && seen.insert(*id, key, pairCount + m->size())) continue;
                keep.push_back(key);
                keep.push_back(&m->value(k));
            }
        }
        setChildren(n, keep.data(), keep.size(), keep.size() / 2);
        return true;
    }

    void alias(const yaml_event_t& event) {
        std::string_view name(reinterpret_cast<const char*>(event.data.alias.anchor));
        auto it = anchors_.find(name);
        if (it == anchors_.end()) {
            fail(event.start_mark.line + 1, "unknown anchor " + quoted(name) + " referenced");
            return;
        }
        const Node* target = it->second;
        if (target->height == 0) {
            fail(event.start_mark.line + 1, "anchor " + quoted(name) + " is used inside its own node");
            return;
        }
        Node* n = newNode(event, Kind::Alias);
        n->data = target;
        n->height = target->height;
        n->expanded = target->expanded;
        add(n);
    }

    void add(const Node* n) {
        if (stack_.empty()) root_ = n;
        else pending_.push_back(n);
    }

    std::string depthMessage() const {
        return "nesting deeper than " + std::to_string(limits_.maxDepth) + " levels";
    }

    void fail(uint64_t line, std::string_view text) {
        if (!error_) error_ = Error(lineMessage(line, text));
    }

    uint64_t lineOfOffset(size_t offset) const {
        offset = std::min(offset, input_.size());
        return 1 + std::count(input_.begin(), input_.begin() + offset, '\n');
    }

    // Whether the character at a reader position is a tab, for a clearer
    // message than "cannot start any token" when tabs indent a line.
    bool tabAt(size_t line0, size_t column0) const {
        size_t pos = 0;
        for (size_t l = 0; l < line0; ++l) {
            pos = input_.find('\n', pos);
            if (pos == std::string_view::npos) return false;
            ++pos;
        }
        for (size_t c = 0; c < column0 && pos < input_.size(); ++pos)
            if ((static_cast<unsigned char>(input_[pos]) & 0xC0) != 0x80) ++c;
        while (pos < input_.size() && (static_cast<unsigned char>(input_[pos]) & 0xC0) == 0x80) ++pos;
        return pos < input_.size() && input_[pos] == '\t';
    }

    std::string parserError(const yaml_parser_t& p) const {
        std::string problem = p.problem ? p.problem : "cannot read the YAML text";
        switch (p.error) {
        case YAML_MEMORY_ERROR:
            return "out of memory while reading YAML";
        case YAML_READER_ERROR: {
            std::string text = problem;
            if (p.problem_value != -1) {
                char buf[16];
                std::snprintf(buf, sizeof buf, " (#x%X)", static_cast<unsigned>(p.problem_value));
                text += buf;
            }
            return lineMessage(lineOfOffset(p.problem_offset), text);
        }
        default: {
            if (tabAt(p.problem_mark.line, p.problem_mark.column))
                return lineMessage(p.problem_mark.line + 1, "found a tab character; indent with spaces");
            std::string text = problem;
            if (p.context) {
                text += " (";
                text += p.context;
                if (p.context_mark.line != p.problem_mark.line || p.context_mark.column != p.problem_mark.column)
                    text += " that starts at line " + std::to_string(p.context_mark.line + 1);
                text += ")";
            }
            return lineMessage(p.problem_mark.line + 1, text);
        }
        }
    }

    // Keys seen in one mapping: a short list scanned in order, or a hash map
    // once the mapping is large.
    class KeySet {
    public:
        // Returns the earlier key with this identity, or records it and returns null.
        const Node* insert(std::string_view id, const Node* key, size_t expected) {
            if (!big_ && smallCount_ == small_.size()) {
                big_.emplace();
                big_->reserve(expected);
                for (auto& [k, n] : small_) big_->emplace(k, n);
            }
            if (big_) {
                auto [it, inserted] = big_->emplace(id, key);
                return inserted ? nullptr : it->second;
            }
            for (size_t i = 0; i < smallCount_; ++i)
                if (small_[i].first == id) return small_[i].second;
            small_[smallCount_++] = {id, key};
            return nullptr;
        }

    private:
        std::array<std::pair<std::string_view, const Node*>, 8> small_;
        size_t smallCount_ = 0;
        std::optional<std::unordered_map<std::string_view, const Node*>> big_;
    };

    struct Frame {
        Node* node;
        size_t start;
    };

    DocumentStore& doc_;
    std::string_view input_;
    Limits limits_;
    std::vector<Frame> stack_;
    std::vector<const Node*> pending_;
    std::unordered_map<std::string_view, const Node*> anchors_;
    const Node* root_ = nullptr;
    std::optional<Error> error_;
    uint64_t mergeCopies_ = 0;
};

}  // namespace

Result<Document> Document::Parse(std::string_view text, const Limits& limits) {
    auto impl = std::make_unique<Impl>();
    Builder builder(*impl, text, limits);
    auto root = builder.run();
    if (!root.ok()) return root.error();
    Document doc(std::move(impl));
    doc.root_ = *root;
    return doc;
}

}  // namespace tw::yaml
