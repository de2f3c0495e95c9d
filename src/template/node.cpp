/*
 * Turns parse tree nodes back into template text, maps function names to built-in ids, and tells
 * whether a tree holds only white space. Printing is one recursive walk: String starts WriteTo on
 * an empty buffer, WriteTo switches on the node's type tag, and children append to that same
 * buffer. The writers leave the tree unchanged. Delimiters and parentheses come from the enclosing
 * node, because a pipeline is spelled differently depending on where it stands.
 */
#include "template/node.h"

#include "template/format.h"
#include "template/unicode.h"

namespace tw::tmpl {

namespace {

struct BuiltinName {
    std::string_view name;
    Builtin id;
};

constexpr BuiltinName kBuiltins[] = {
    {"and", Builtin::And},     {"or", Builtin::Or},         {"not", Builtin::Not},
    {"len", Builtin::Len},     {"index", Builtin::Index},   {"slice", Builtin::Slice},
    {"print", Builtin::Print}, {"printf", Builtin::Printf}, {"println", Builtin::Println},
    {"html", Builtin::Html},   {"js", Builtin::Js},         {"urlquery", Builtin::Urlquery},
    {"call", Builtin::Call},   {"eq", Builtin::Eq},         {"ne", Builtin::Ne},
    {"lt", Builtin::Lt},       {"le", Builtin::Le},         {"gt", Builtin::Gt},
    {"ge", Builtin::Ge},
};

// Writes the bare pipeline, for example $i, $x := .Items | f. Callers add what surrounds it:
// braces for an action, a keyword for a branch, parentheses for an operand.
void writePipe(const PipeNode* p, std::string& out) {
    if (!p->decl.empty()) {
        for (size_t i = 0; i < p->decl.size(); i++) {
            if (i) out += ", ";
            p->decl[i]->WriteTo(out);
        }
        out += p->isAssign ? " = " : " := ";
    }
    for (size_t i = 0; i < p->cmds.size(); i++) {
        if (i) out += " | ";
        p->cmds[i]->WriteTo(out);
    }
}

// Puts a dot before each name, so {"A", "B"} gives .A.B from index 0. Variables start at 1, their
// first element being the variable itself.
void joinFields(const std::vector<std::string>& ids, size_t from, std::string& out) {
    for (size_t i = from; i < ids.size(); i++) {
        out.push_back('.');
        out += ids[i];
    }
}

}  // namespace

// Matches the exact, case-sensitive name. None means the name is no built-in and leaves the caller
// to look elsewhere.
Builtin BuiltinByName(std::string_view name) {
    for (const auto& b : kBuiltins)
        if (b.name == name) return b.id;
    return Builtin::None;
}

std::string Node::String() const {
    std::string s;
    WriteTo(s);
    return s;
}

// The casts are unchecked: type must agree with the node's real struct, and a new NodeType needs
// its own case here or it prints nothing.
void Node::WriteTo(std::string& out) const {
    switch (type) {
    case NodeType::Text: out += static_cast<const TextNode*>(this)->text; return;
    case NodeType::Action:
        out += "{{";
        writePipe(static_cast<const ActionNode*>(this)->pipe, out);
        out += "}}";
        return;
    case NodeType::Bool: out += static_cast<const BoolNode*>(this)->value ? "true" : "false"; return;
    case NodeType::Chain: {
        auto* c = static_cast<const ChainNode*>(this);
        // A pipeline needs parentheses before a field can be taken from its result: (.X | f).Name
        // differs from .X | f.Name.
        if (c->node->type == NodeType::Pipe) {
            out.push_back('(');
            c->node->WriteTo(out);
            out.push_back(')');
        } else {
            c->node->WriteTo(out);
        }
        joinFields(c->field, 0, out);
        return;
    }
    case NodeType::Command: {
        auto* c = static_cast<const CommandNode*>(this);
        for (size_t i = 0; i < c->args.size(); i++) {
            if (i) out.push_back(' ');
            // Keeps a nested pipeline a single argument. Without the parentheses, f (g .X) 3 would
            // come out as f g .X 3, giving f different arguments.
            if (c->args[i]->type == NodeType::Pipe) {
                out.push_back('(');
                c->args[i]->WriteTo(out);
                out.push_back(')');
            } else {
                c->args[i]->WriteTo(out);
            }
        }
        return;
    }
    case NodeType::Dot: out.push_back('.'); return;
    case NodeType::Field: joinFields(static_cast<const FieldNode*>(this)->ident, 0, out); return;
    case NodeType::Identifier: out += static_cast<const IdentifierNode*>(this)->ident; return;
    case NodeType::If:
    case NodeType::Range:
    case NodeType::With: {
        auto* b = static_cast<const BranchNode*>(this);
        out += type == NodeType::If ? "{{if " : type == NodeType::Range ? "{{range " : "{{with ";
        writePipe(b->pipe, out);
        out += "}}";
        b->list->WriteTo(out);
        // A null elseList means there was no else part. The pipe and the main list are used
        // unchecked and must be present.
        if (b->elseList) {
            out += "{{else}}";
            b->elseList->WriteTo(out);
        }
        out += "{{end}}";
        return;
    }
    case NodeType::List:
        for (const Node* n : static_cast<const ListNode*>(this)->nodes) n->WriteTo(out);
        return;
    case NodeType::Nil: out += "nil"; return;
    // Uses the stored spelling rather than the parsed value, so 0x10 does not turn into 16.
    case NodeType::Number: out += static_cast<const NumberNode*>(this)->text; return;
    case NodeType::Pipe: writePipe(static_cast<const PipeNode*>(this), out); return;
    case NodeType::String: out += static_cast<const StringNode*>(this)->quoted; return;
    case NodeType::Template: {
        auto* t = static_cast<const TemplateNode*>(this);
        out += "{{template ";
        AppendQuoted(out, t->name);
        if (t->pipe) {
            out.push_back(' ');
            writePipe(t->pipe, out);
        }
        out += "}}";
        return;
    }
    case NodeType::Variable: {
        auto* v = static_cast<const VariableNode*>(this);
        // Relies on ident having at least one element, the variable's own name.
        out += v->ident[0];
        joinFields(v->ident, 1, out);
        return;
    }
    case NodeType::Break: out += "{{break}}"; return;
    case NodeType::Continue: out += "{{continue}}"; return;
    case NodeType::End: out += "{{end}}"; return;
    case NodeType::Else: out += "{{else}}"; return;
    }
}

bool IsEmptyTree(const Node* n) {
    switch (n->type) {
    // Recurses into nested lists and stops at the first child with content; a list without nodes
    // counts as empty.
    case NodeType::List:
        for (const Node* c : static_cast<const ListNode*>(n)->nodes)
            if (!IsEmptyTree(c)) return false;
        return true;
    case NodeType::Text: {
        // White space in the Unicode sense, as Go's bytes.TrimSpace sees it.
        std::string_view text = static_cast<const TextNode*>(n)->text;
        // Advances by the decoded width, as white space outside ASCII takes several bytes. Empty
        // text skips the loop and counts as empty.
        for (size_t i = 0; i < text.size();) {
            Decoded d = DecodeRune(text.substr(i));
            if (!IsWhiteSpace(d.rune)) return false;
            i += d.width;
        }
        return true;
    }
    // Any other node makes the tree non-empty, even an action that would print nothing when
    // executed.
    default: return false;
    }
}

}  // namespace tw::tmpl
