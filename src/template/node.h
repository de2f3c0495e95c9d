#pragma once
// The parse tree. Nodes live in the arena of the Source they were parsed
// from and point at each other with plain pointers; executing a tree never
// changes it, so one tree serves any number of executions.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "template/value.h"

namespace tw::tmpl {

enum class NodeType : uint8_t {
    Text,
    Action,
    Bool,
    Chain,
    Command,
    Dot,
    Field,
    Identifier,
    If,
    List,
    Nil,
    Number,
    Pipe,
    Range,
    String,
    Template,
    Variable,
    With,
    Break,
    Continue,
    End,   // only while parsing
    Else,  // only while parsing
};

enum class Builtin : uint8_t {
    None,
    And,
    Or,
    Not,
    Len,
    Index,
    Slice,
    Print,
    Printf,
    Println,
    Html,
    Js,
    Urlquery,
    Call,
    Eq,
    Ne,
    Lt,
    Le,
    Gt,
    Ge,
};

Builtin BuiltinByName(std::string_view name);

struct Node {
    Node(NodeType t, uint32_t p) : type(t), pos(p) {}
    virtual ~Node() = default;
    NodeType type;
    uint32_t pos;  // byte offset in the source text

    // The node written back as template text, in a canonical spelling.
    std::string String() const;
    void WriteTo(std::string& out) const;
};

struct ListNode : Node {
    explicit ListNode(uint32_t p) : Node(NodeType::List, p) {}
    std::vector<Node*> nodes;
};

struct TextNode : Node {
    TextNode(uint32_t p, std::string_view t) : Node(NodeType::Text, p), text(t) {}
    std::string_view text;
};

struct CommandNode;
struct VariableNode;

struct PipeNode : Node {
    PipeNode(uint32_t p, uint32_t l) : Node(NodeType::Pipe, p), line(l) {}
    uint32_t line;
    bool isAssign = false;
    std::vector<VariableNode*> decl;
    std::vector<CommandNode*> cmds;
};

struct ActionNode : Node {
    ActionNode(uint32_t p, uint32_t l, PipeNode* pp) : Node(NodeType::Action, p), line(l), pipe(pp) {}
    uint32_t line;
    PipeNode* pipe;
};

struct CommandNode : Node {
    explicit CommandNode(uint32_t p) : Node(NodeType::Command, p) {}
    std::vector<Node*> args;
};

struct IdentifierNode : Node {
    IdentifierNode(uint32_t p, std::string id) : Node(NodeType::Identifier, p), ident(std::move(id)) {}
    std::string ident;
    // Resolved while parsing: a built-in, or else a function of the table.
    Builtin builtin = Builtin::None;
    const Function* fn = nullptr;
};

struct VariableNode : Node {
    VariableNode(uint32_t p) : Node(NodeType::Variable, p) {}
    std::vector<std::string> ident;     // "$x" followed by field names
    const std::string* name = nullptr;  // interned ident[0], compared by address
};

struct DotNode : Node {
    explicit DotNode(uint32_t p) : Node(NodeType::Dot, p) {}
};

struct NilNode : Node {
    explicit NilNode(uint32_t p) : Node(NodeType::Nil, p) {}
};

struct FieldNode : Node {
    FieldNode(uint32_t p) : Node(NodeType::Field, p) {}
    std::vector<std::string> ident;
};

struct ChainNode : Node {
    ChainNode(uint32_t p, Node* n) : Node(NodeType::Chain, p), node(n) {}
    Node* node;
    std::vector<std::string> field;
};

struct BoolNode : Node {
    BoolNode(uint32_t p, bool v) : Node(NodeType::Bool, p), value(v) {}
    bool value;
};

struct NumberNode : Node {
    NumberNode(uint32_t p, std::string_view t) : Node(NodeType::Number, p), text(t) {}
    bool isInt = false, isUint = false, isFloat = false;
    int64_t i = 0;
    uint64_t u = 0;
    double f = 0;
    std::string text;
};

struct StringNode : Node {
    StringNode(uint32_t p, std::string_view q, std::string t)
        : Node(NodeType::String, p), quoted(q), text(std::move(t)) {}
    std::string quoted;
    std::string text;
};

// if, range and with
struct BranchNode : Node {
    BranchNode(NodeType t, uint32_t p, uint32_t l, PipeNode* pp, ListNode* li, ListNode* el)
        : Node(t, p), line(l), pipe(pp), list(li), elseList(el) {}
    uint32_t line;
    PipeNode* pipe;
    ListNode* list;
    ListNode* elseList;
};

struct TemplateNode : Node {
    TemplateNode(uint32_t p, uint32_t l, std::string n, PipeNode* pp)
        : Node(NodeType::Template, p), line(l), name(std::move(n)), pipe(pp) {}
    uint32_t line;
    std::string name;
    PipeNode* pipe;  // may be null
};

struct LoopControlNode : Node {
    LoopControlNode(NodeType t, uint32_t p, uint32_t l) : Node(t, p), line(l) {}
    uint32_t line;
};

// The text of one Parse call and every node made from it.
struct Source {
    std::string text;
    std::deque<std::unique_ptr<Node>> arena;
    std::unordered_set<std::string> names;  // interned variable names

    template <typename T, typename... Args>
    T* Make(Args&&... args) {
        auto n = std::make_unique<T>(std::forward<Args>(args)...);
        T* raw = n.get();
        arena.push_back(std::move(n));
        return raw;
    }
    const std::string* Intern(const std::string& s) { return &*names.insert(s).first; }
};

struct Tree {
    std::string name;       // the template's name
    std::string parseName;  // the name of the template whose text held it, for messages
    ListNode* root = nullptr;
    std::shared_ptr<Source> source;
};

// True when the list holds nothing but white-space text.
bool IsEmptyTree(const Node* n);

}  // namespace tw::tmpl
