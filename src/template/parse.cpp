/*
 * Turns template text into named trees by recursive descent over a token list that is lexed
 * completely before parsing begins. Parse copies the text into a Source, and a Parser walks the
 * tokens by index, so looking ahead and backing up are plain index moves. parseTop gathers text,
 * actions and definitions; an action leads to a control structure or down through pipeline,
 * command, operand and term. cur_ points at the state of the tree being built, and add files each
 * finished tree under its name. Errors travel as ParseError and become an Error result in Parse.
 */
#include "template/parse.h"

#include <tuple>

#include "base/quote.h"
#include "base/scope_exit.h"
#include "template/concat.h"
#include "template/format.h"
#include "template/lex.h"
#include "template/literal.h"
#include "template/unicode.h"

namespace tw::tmpl {

namespace {

// Carries a finished message from deep in the recursion straight to the catch in Parse.
struct ParseError {
    std::string message;
};

// Describes a token for an error message. A lexer error is represented by its own text, and kinds
// ordered after Item::Keyword appear in angle brackets, so the order of the Item enumerators
// matters here.
std::string itemString(const Token& t, const std::string& lexError) {
    if (t.typ == Item::Eof) return "EOF";
    if (t.typ == Item::Error) return lexError;
    if (t.typ > Item::Keyword) return Concat("<", t.val, ">");
    std::string s;
    if (RuneCount(t.val) > 10) {
        // The first ten characters, quoted, then an ellipsis.
        size_t i = 0;
        // Each step is at least one byte, so i advances on every round. For 13 one-byte characters
        // i ends at 10 and the last three are dropped.
        for (int n = 0; n < 10; n++) i += std::max<size_t>(DecodeRune(t.val.substr(i)).width, 1);
        AppendQuoted(s, t.val.substr(0, i));
        return s + "...";
    }
    AppendQuoted(s, t.val);
    return s;
}

class Parser {
    // What Go-style parsers keep per tree: its variables, loop depth and the
    // line of the action being parsed.
    struct TreeState {
        // The key under which add files the tree; messages name topName_ instead.
        std::string name;
        // Names that may be referenced at this point, latest last. A new tree starts with $ alone,
        // so the body of a define or block cannot refer to variables of the text around it.
        std::vector<std::string> vars{"$"};
        // Above zero while the main list of a range is parsed; break and continue are refused at
        // zero.
        int rangeDepth = 0;
        uint32_t actionLine = 0;
        size_t lastLexed = 0;  // the token whose line a message names
        ListNode* root = nullptr;
    };

    // Makes t the tree being parsed until the returned guard ends.
    [[nodiscard]] auto enter(TreeState& t) {
        // The guard restores the outer state even when an exception unwinds. Declare it after t,
        // so that it is destroyed first and cur_ does not outlive the state it points at.
        TreeState* outer = cur_;
        cur_ = &t;
        return ScopeExit([this, outer] { cur_ = outer; });
    }

public:
    Parser(const std::string& name, std::shared_ptr<Source> src, const FuncMap& funcs)
        : src_(std::move(src)), funcs_(funcs), topName_(name) {
        LexOptions opt;
        // The lexer's treatment of these two words depends on the registered functions, so funcs_
        // must be set before Lex runs.
        opt.breakOK = !hasFunction("break");
        opt.continueOK = !hasFunction("continue");
        lexed_ = Lex(src_->text, opt);
    }

    // Good for one call, since it uses up the tokens and moves treeSet_ out.
    TreeSet run() {
        TreeState top;
        top.name = topName_;
        auto inTop = enter(top);
        parseTop();
        return std::move(treeSet_);
    }

private:
    // ---- tokens ----
    const Token& fetch() {
        // At the end the last token is returned again while idx_ stays at the token count, so a
        // backup after reading past the end still lands on the last token.
        size_t i = std::min(idx_, lexed_.tokens.size() - 1);
        if (idx_ < lexed_.tokens.size()) idx_++;
        // Only a token at or beyond the furthest one read moves the line that messages name. With
        // furthest_ at 7, reading token 5 again after a backup leaves lastLexed alone.
        if (i >= furthest_) {
            furthest_ = i;
            cur_->lastLexed = i;
        }
        return lexed_.tokens[i];
    }
    Token next() { return fetch(); }
    // Undoes n fetches. Nothing checks the lower bound, so a caller must not go back further than
    // it has read.
    void backup(size_t n = 1) { idx_ -= n; }
    Token peek() {
        Token t = fetch();
        backup();
        return t;
    }
    Token nextNonSpace() {
        Token t;
        do {
            t = next();
        } while (t.typ == Item::Space);
        return t;
    }
    // Like the reference parser, the spaces before the token stay consumed.
    Token peekNonSpace() {
        Token t = nextNonSpace();
        backup();
        return t;
    }

    // ---- errors ----
    template <typename... A>
    [[noreturn, gnu::noinline, gnu::cold]] void fail(const A&... parts) {
        errorf(Concat(parts...));
    }
    [[noreturn, gnu::noinline, gnu::cold]] void errorf(const std::string& msg) {
        // The line is that of the furthest token read for the current tree, which may lie after
        // the construct that is refused.
        const Token& t = lexed_.tokens[cur_->lastLexed];
        throw ParseError{Concat("template: ", topName_, ":", t.line, ": ", msg)};
    }
    [[noreturn, gnu::noinline, gnu::cold]] void unexpected(const Token& t, const char* context) {
        if (t.typ == Item::Error) {
            std::string extra;
            // The starting line is added only when the action began on a different line from the
            // error token.
            if (cur_->actionLine != 0 && cur_->actionLine != t.line) {
                extra = Concat(" in action started at ", topName_, ":", cur_->actionLine);
                const std::string& e = lexed_.error;
                // Avoids a doubled word: "unclosed action" with " in action started at t:3" loses
                // the 10 characters of " in action" and reads "unclosed action started at t:3".
                if (e.size() >= 7 && e.compare(e.size() - 7, 7, " action") == 0) extra = extra.substr(10);
            }
            errorf(lexed_.error + extra);
        }
        fail("unexpected ", itemString(t, lexed_.error), " in ", context);
    }
    // Skips spaces and consumes the token. A mismatch throws, so callers can use the result
    // without testing its type.
    Token expect(Item want, const char* context) {
        Token t = nextNonSpace();
        if (t.typ != want) unexpected(t, context);
        return t;
    }
    Token expectOneOf(Item a, Item b, const char* context) {
        Token t = nextNonSpace();
        if (t.typ != a && t.typ != b) unexpected(t, context);
        return t;
    }

    // Counts one level of recursion for as long as it lives. Control structures, blocks and
    // parentheses share depth_, so the limit covers their combined nesting: level 1000 is
    // accepted, level 1001 fails.
    struct DepthGuard {
        Parser& p;
        explicit DepthGuard(Parser& parser) : p(parser) {
            if (++p.depth_ > kMaxParseDepth) p.fail("nesting deeper than ", kMaxParseDepth, " levels");
        }
        ~DepthGuard() { p.depth_--; }
    };

    bool hasFunction(const std::string& name) const {
        return funcs_.count(name) || BuiltinByName(name) != Builtin::None;
    }

    // ---- trees ----
    void add() {
        auto it = treeSet_.find(cur_->name);
        // An empty tree gives way to a later one of the same name. If the stored tree has content,
        // an empty newcomer is ignored and one with content is an error.
        if (it == treeSet_.end() || IsEmptyTree(it->second->root)) {
            auto tree = std::make_shared<Tree>();
            tree->name = cur_->name;
            tree->parseName = topName_;
            tree->root = cur_->root;
            // Every tree shares the Source whose Make created its nodes, since the nodes are held
            // here as raw pointers.
            tree->source = src_;
            treeSet_[cur_->name] = tree;
            return;
        }
        if (!IsEmptyTree(cur_->root)) fail("template: multiple definition of template ", Quote(cur_->name));
    }

    void parseTop() {
        cur_->root = src_->Make<ListNode>(peek().pos);
        while (peek().typ != Item::Eof) {
            if (peek().typ == Item::LeftDelim) {
                // This is the index of the delimiter itself. Restoring it undoes the whole
                // lookahead for define, however many spaces that skipped.
                size_t delimAt = idx_;
                next();
                if (nextNonSpace().typ == Item::Define) {
                    TreeState def;
                    // A placeholder that parseDefinition overwrites once it has read the real
                    // name.
                    def.name = "definition";
                    // Without this, an error raised before the new state records a token would
                    // name the line of token 0.
                    def.lastLexed = cur_->lastLexed;
                    auto inDef = enter(def);
                    parseDefinition();
                    continue;
                }
                idx_ = delimAt;
            }
            Node* n = textOrAction();
            // No structure is open at this level, so an end or else has nothing to close.
            if (n->type == NodeType::End || n->type == NodeType::Else) fail("unexpected ", NodeText{n});
            cur_->root->nodes.push_back(n);
        }
        // The top-level tree is filed after the definitions. A define with content that uses the
        // top-level name therefore collides with top-level text that has content.
        add();
    }

    void parseDefinition() {
        const char* context = "define clause";
        Token name = expectOneOf(Item::String, Item::RawString, context);
        auto unq = Unquote(name.val);
        if (!unq) fail("invalid syntax");
        // From here on add will file the tree under the unquoted name, so "a" and `a` define the
        // same template.
        cur_->name = *unq;
        expect(Item::RightDelim, context);
        auto [list, end] = itemList();
        cur_->root = list;
        if (end->type != NodeType::End) fail("unexpected ", NodeText{end}, " in ", context);
        add();
    }

    // Collects nodes up to the end or else that closes the list and returns that node separately,
    // not as part of the list. The caller decides which of the two it accepts; running out of
    // input is an error.
    std::pair<ListNode*, Node*> itemList() {
        auto* list = src_->Make<ListNode>(peekNonSpace().pos);
        while (peekNonSpace().typ != Item::Eof) {
            Node* n = textOrAction();
            if (n->type == NodeType::End || n->type == NodeType::Else) return {list, n};
            list->nodes.push_back(n);
        }
        fail("unexpected EOF");
    }

    Node* textOrAction() {
        Token t = nextNonSpace();
        switch (t.typ) {
        case Item::Text: return src_->Make<TextNode>(t.pos, t.val);
        case Item::LeftDelim: {
            // Set only while an action is parsed, so that unexpected can say where an action
            // spanning several lines began.
            cur_->actionLine = t.line;
            Node* n = action();
            cur_->actionLine = 0;
            return n;
        }
        default: unexpected(t, "input");
        }
    }

    // Parses what follows a left delimiter, choosing by the first keyword. Each path consumes its
    // right delimiter, except an else followed by if or with, which branch finishes.
    Node* action() {
        Token t = nextNonSpace();
        switch (t.typ) {
        case Item::Block: return blockControl();
        case Item::Break:
        case Item::Continue: return loopControl(t);
        case Item::Else: return elseControl();
        case Item::End: return src_->Make<LoopControlNode>(NodeType::End, expect(Item::RightDelim, "end").pos, 0);
        case Item::If: return branch(NodeType::If, "if");
        case Item::Range: return branch(NodeType::Range, "range");
        case Item::Template: return templateControl();
        case Item::With: return branch(NodeType::With, "with");
        default: break;
        }
        // Not a keyword handled above, so the token is put back and read again as the start of a
        // pipeline.
        backup();
        Token first = peek();
        // Variables declared here persist until the enclosing "end".
        PipeNode* pipe = pipeline("command", Item::RightDelim);
        return src_->Make<ActionNode>(first.pos, first.line, pipe);
    }

    [[gnu::noinline]] Node* loopControl(const Token& kw) {
        bool isBreak = kw.typ == Item::Break;
        const char* name = isBreak ? "{{break}}" : "{{continue}}";
        Token t = nextNonSpace();
        if (t.typ != Item::RightDelim) unexpected(t, name);
        // rangeDepth belongs to the current tree, so a break in a block body cannot leave a range
        // that surrounds the block.
        if (cur_->rangeDepth == 0) fail(name, " outside {{range}}");
        return src_->Make<LoopControlNode>(isBreak ? NodeType::Break : NodeType::Continue, kw.pos, kw.line);
    }

    [[gnu::noinline]] Node* elseControl() {
        // For "else if" and "else with" the keyword stays unread while the spaces before it are
        // consumed, so branch can find it with a plain peek.
        Token p = peekNonSpace();
        // "else if" and "else with" are an else whose list starts with that if or with.
        if (p.typ == Item::If || p.typ == Item::With) return src_->Make<LoopControlNode>(NodeType::Else, p.pos, p.line);
        Token t = expect(Item::RightDelim, "else");
        return src_->Make<LoopControlNode>(NodeType::Else, t.pos, t.line);
    }

    // Parses if, range and with, whose shape is the same: a pipeline, a list, and an optional
    // else. Each link of an "else if" chain recurses while the outer guard is held, so a long
    // chain counts towards the depth limit too.
    Node* branch(NodeType type, const char* context) {
        DepthGuard guard(*this);
        // Taken before the pipeline, so variables it declares also end with the structure. In {{if
        // $x := 1}} the mark is 1, the list grows to 2, and the resize below drops $x.
        size_t varsMark = cur_->vars.size();
        PipeNode* pipe = pipeline(context, Item::RightDelim);
        if (type == NodeType::Range) cur_->rangeDepth++;
        auto [list, next] = itemList();
        // Lowered before the else list is parsed: a break there belongs to an enclosing range, or
        // is refused if there is none.
        if (type == NodeType::Range) cur_->rangeDepth--;
        ListNode* elseList = nullptr;
        if (next->type == NodeType::Else) {
            // Only an if continues with "else if" and only a with continues with "else with". The
            // nested branch consumes the single end that closes the whole chain, so none is
            // expected here afterwards.
            if (type == NodeType::If && peek().typ == Item::If) {
                this->next();
                elseList = src_->Make<ListNode>(next->pos);
                elseList->nodes.push_back(branch(NodeType::If, "if"));
            } else if (type == NodeType::With && peek().typ == Item::With) {
                this->next();
                elseList = src_->Make<ListNode>(next->pos);
                elseList->nodes.push_back(branch(NodeType::With, "with"));
            } else {
                Node* end;
                std::tie(elseList, end) = itemList();
                if (end->type != NodeType::End) fail("expected end; found ", NodeText{end});
            }
        }
        cur_->vars.resize(varsMark);
        return src_->Make<BranchNode>(type, pipe->pos, pipe->line, pipe, list, elseList);
    }

    // Accepts a token the caller has already read, so that the caller keeps it for the node's
    // position.
    std::string templateName(const Token& t, const char* context) {
        if (t.typ != Item::String && t.typ != Item::RawString) unexpected(t, context);
        auto s = Unquote(t.val);
        if (!s) fail("invalid syntax");
        return *s;
    }

    // Defines a template and calls it in the same place: the body is filed as a tree of its own,
    // and the enclosing tree receives only a TemplateNode with the name and pipeline.
    [[gnu::noinline]] Node* blockControl() {
        const char* context = "block clause";
        Token t = nextNonSpace();
        std::string name = templateName(t, context);
        // Parsed before the block's state is entered, because the argument is evaluated among the
        // variables of the enclosing tree.
        PipeNode* pipe = pipeline(context, Item::RightDelim);

        DepthGuard guard(*this);
        Node* end = nullptr;
        {
            // A fresh state gives the body its own variables and range depth. Leaving this scope
            // returns cur_ to the enclosing tree.
            TreeState block;
            block.name = name;
            block.lastLexed = cur_->lastLexed;
            auto inBlock = enter(block);
            ListNode* list = nullptr;
            std::tie(list, end) = itemList();
            block.root = list;
            if (end->type == NodeType::End) add();
        }
        // Named at the line the enclosing tree had reached, as the block's
        // own tree is left first.
        if (end->type != NodeType::End) fail("unexpected ", NodeText{end}, " in ", context);
        return src_->Make<TemplateNode>(t.pos, t.line, name, pipe);
    }

    [[gnu::noinline]] Node* templateControl() {
        const char* context = "template clause";
        Token t = nextNonSpace();
        std::string name = templateName(t, context);
        PipeNode* pipe = nullptr;
        // The argument is optional; without one, pipe stays null in the node.
        if (nextNonSpace().typ != Item::RightDelim) {
            backup();
            pipe = pipeline(context, Item::RightDelim);
        }
        return src_->Make<TemplateNode>(t.pos, t.line, name, pipe);
    }

    // Splits the text at its dots, keeping the dollar sign in the first part: "$x.a.b" gives "$x",
    // "a" and "b". Scope is not checked here; term does that.
    VariableNode* newVariable(uint32_t pos, std::string_view text) {
        auto* v = src_->Make<VariableNode>(pos);
        size_t start = 0;
        for (;;) {
            size_t dot = text.find('.', start);
            v->ident.emplace_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
            if (dot == std::string_view::npos) break;
            start = dot + 1;
        }
        v->name = src_->Intern(v->ident[0]);
        return v;
    }

    // Splits ".a.b" into "a" and "b". The text must begin with a dot, as the first character is
    // skipped unseen.
    FieldNode* newField(uint32_t pos, std::string_view text) {
        auto* f = src_->Make<FieldNode>(pos);
        size_t start = 1;  // past the leading dot
        for (;;) {
            size_t dot = text.find('.', start);
            f->ident.emplace_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
            if (dot == std::string_view::npos) break;
            start = dot + 1;
        }
        return f;
    }

    // Parses optional declarations and then commands up to and including the end token, which is a
    // right delimiter for an action and a right parenthesis for a nested pipeline.
    PipeNode* pipeline(const char* context, Item end) {
        Token first = peekNonSpace();
        auto* pipe = src_->Make<PipeNode>(first.pos, first.line);
    decls:
        if (Token v = peekNonSpace(); v.typ == Item::Variable) {
            // Whether the variable is declared or merely used shows only after it, possibly past a
            // space, so its index is kept for returning.
            size_t varAt = idx_;
            next();
            Token nx = peekNonSpace();
            if (nx.typ == Item::Assign || nx.typ == Item::Declare) {
                pipe->isAssign = nx.typ == Item::Assign;
                nextNonSpace();
                pipe->decl.push_back(newVariable(v.pos, v.val));
                // The name is recorded before the commands are parsed, and stays visible until the
                // enclosing structure trims the list.
                cur_->vars.emplace_back(v.val);
            } else if (nx.typ == Item::Char && nx.val == ",") {
                nextNonSpace();
                pipe->decl.push_back(newVariable(v.pos, v.val));
                cur_->vars.emplace_back(v.val);
                // The context string decides this as well as the wording of messages, so it must
                // match what action passes for range. In {{range $i, $v := .}} the first variable
                // makes the size 1 and loops back; a comma after the second finds size 2 and
                // fails.
                if (std::string_view(context) == "range" && pipe->decl.size() < 2) {
                    Item k = peekNonSpace().typ;
                    if (k == Item::Variable || k == Item::RightDelim || k == Item::RightParen) goto decls;
                    fail("range can only initialize variables");
                }
                fail("too many declarations in ", context);
            } else {
                // Going back to the variable also restores the space after it, which command needs
                // to tell "$x .a", two operands, from "$x.a", one.
                idx_ = varAt;
            }
        }
        for (;;) {
            Token t = nextNonSpace();
            if (t.typ == end) {
                checkPipeline(pipe, context);
                return pipe;
            }
            switch (t.typ) {
            case Item::Bool:
            case Item::CharConstant:
            case Item::Complex:
            case Item::Dot:
            case Item::Field:
            case Item::Identifier:
            case Item::Number:
            case Item::Nil:
            case Item::RawString:
            case Item::String:
            case Item::Variable:
            case Item::LeftParen:
                // The token is only a sign that an operand starts here; command reads it again.
                backup();
                pipe->cmds.push_back(command());
                break;
            default: unexpected(t, context);
            }
        }
    }

    void checkPipeline(PipeNode* pipe, const char* context) {
        if (pipe->cmds.empty()) fail("missing value for ", context);
        // Only the first command may start with an operand that is not executable.
        for (size_t i = 1; i < pipe->cmds.size(); i++) {
            // args[0] exists because command refuses to return an empty command. For {{1 | 2}} the
            // check fails at i = 1 and reports stage 2.
            switch (pipe->cmds[i]->args[0]->type) {
            case NodeType::Bool:
            case NodeType::Dot:
            case NodeType::Nil:
            case NodeType::Number:
            case NodeType::String: fail("non executable command in pipeline stage ", i + 1);
            default: break;
            }
        }
    }

    // Reads operands separated by spaces. A pipe is consumed, while a closing delimiter or
    // parenthesis is left for pipeline to compare with the end it expects.
    CommandNode* command() {
        auto* cmd = src_->Make<CommandNode>(peekNonSpace().pos);
        for (;;) {
            peekNonSpace();
            // Null means no operand starts here, as after a trailing space; the token that stopped
            // it is judged just below.
            if (Node* operand = this->operand()) cmd->args.push_back(operand);
            Token t = next();
            if (t.typ == Item::Space) continue;
            if (t.typ == Item::RightDelim || t.typ == Item::RightParen) {
                backup();
            } else if (t.typ != Item::Pipe) {
                unexpected(t, "operand");
            }
            break;
        }
        if (cmd->args.empty()) fail("empty command");
        return cmd;
    }

    // Parses a term and the fields attached to it. Because peek does not skip spaces, a field
    // after a space is left to become the next operand.
    Node* operand() {
        Node* node = term();
        if (!node) return nullptr;
        if (peek().typ == Item::Field) {
            auto* chain = src_->Make<ChainNode>(peek().pos, node);
            while (peek().typ == Item::Field) chain->field.emplace_back(next().val.substr(1));
            // Fields after a field or variable extend it; after a constant they make no sense.
            switch (node->type) {
            // The chain's text is split anew, so $x followed by .a becomes one variable node with
            // the parts "$x" and "a". Chains on function names or parenthesized pipelines remain
            // ChainNodes.
            case NodeType::Field: return newField(chain->pos, chain->String());
            case NodeType::Variable: return newVariable(chain->pos, chain->String());
            case NodeType::Bool:
            case NodeType::String:
            case NodeType::Number:
            case NodeType::Nil:
            case NodeType::Dot: fail("unexpected . after term ", Quote(node->String()));
            default: return chain;
            }
        }
        return node;
    }

    // Parses a single operand without trailing fields, or puts the token back and returns null if
    // none starts here.
    Node* term() {
        Token t = nextNonSpace();
        switch (t.typ) {
        case Item::Identifier: {
            std::string name(t.val);
            auto* id = src_->Make<IdentifierNode>(t.pos, name);
            auto it = funcs_.find(name);
            if (it != funcs_.end()) {
                // Registered functions win over built-ins of the same name. The node keeps a
                // pointer into the map, so the entry must stay in place as long as the tree is
                // used.
                id->fn = &it->second;
            } else {
                id->builtin = BuiltinByName(name);
                if (id->builtin == Builtin::None) fail("function ", Quote(name), " not defined");
            }
            return id;
        }
        case Item::Dot: return src_->Make<DotNode>(t.pos);
        case Item::Nil: return src_->Make<NilNode>(t.pos);
        case Item::Variable: {
            VariableNode* v = newVariable(t.pos, t.val);
            // Only the part before the first dot has to be declared; the remaining parts are
            // fields.
            for (const auto& name : cur_->vars)
                if (name == v->ident[0]) return v;
            fail("undefined variable ", Quote(v->ident[0]));
        }
        case Item::Field: return newField(t.pos, t.val);
        case Item::Bool: return src_->Make<BoolNode>(t.pos, t.val == "true");
        case Item::CharConstant:
        case Item::Complex:
        case Item::Number: return number(t);
        case Item::LeftParen: {
            DepthGuard guard(*this);
            return pipeline("parenthesized pipeline", Item::RightParen);
        }
        case Item::String:
        case Item::RawString: {
            auto s = Unquote(t.val);
            if (!s) fail("invalid syntax");
            return src_->Make<StringNode>(t.pos, t.val, std::move(*s));
        }
        default: break;
        }
        backup();
        return nullptr;
    }

    // Records every form in which the constant can be represented, so one literal may be integer,
    // unsigned and float at once.
    NumberNode* number(const Token& t) {
        auto* n = src_->Make<NumberNode>(t.pos, t.val);
        std::string_view text = t.val;
        if (t.typ == Item::CharConstant) {
            UnquotedChar c = UnquoteChar(text.substr(1), text[0]);
            if (!c.ok) fail("invalid syntax");
            // Exactly the closing quote may remain: 'a' leaves one quote and passes, while 'ab'
            // leaves b and a quote and fails.
            if (c.tail != "'") fail("malformed character constant: ", text);
            n->i = c.value, n->u = c.value, n->f = c.value;
            n->isInt = n->isUint = n->isFloat = true;
            return n;
        }
        if (t.typ == Item::Complex) fail("complex constant ", Quote(text), " is not supported");
        if (!text.empty() && text.back() == 'i') {
            double ignored;
            if (ParseFloat(text.substr(0, text.size() - 1), ignored) == FloatStatus::Ok)
                fail("complex constant ", Quote(text), " is not supported");
        }
        if (auto u = ParseUint(text)) {
            n->isUint = true;
            n->u = *u;
        }
        if (auto i = ParseInt(text)) {
            n->isInt = true;
            n->i = *i;
            if (*i == 0) {
                n->isUint = true;  // -0
                n->u = 0;
            }
        }
        if (n->isInt) {
            n->isFloat = true;
            // The conversion may round, since a double cannot hold every 64-bit integer exactly.
            n->f = static_cast<double>(n->i);
        } else if (n->isUint) {
            n->isFloat = true;
            n->f = static_cast<double>(n->u);
        } else {
            double f;
            // Reached only when both integer parses failed. 1e3 gives 1000 and also counts as
            // integer and unsigned; 1.5 stays a float, because truncating it to 1 changes the
            // value.
            if (ParseFloat(text, f) == FloatStatus::Ok) {
                // Looks like an integer but did not fit one.
                if (text.find_first_of(".eEpP") == std::string_view::npos) fail("integer overflow: ", Quote(text));
                n->isFloat = true;
                n->f = f;
                // The range is tested before the cast, as converting an out-of-range double to an
                // integer is undefined. The upper bound is exclusive because 2^63 itself does not
                // fit.
                if (f >= -9223372036854775808.0 && f < 9223372036854775808.0 &&
                    static_cast<double>(static_cast<int64_t>(f)) == f) {
                    n->isInt = true;
                    n->i = static_cast<int64_t>(f);
                }
                if (f >= 0 && f < 18446744073709551616.0 && static_cast<double>(static_cast<uint64_t>(f)) == f) {
                    n->isUint = true;
                    n->u = static_cast<uint64_t>(f);
                }
            }
        }
        if (!n->isInt && !n->isUint && !n->isFloat) fail("illegal number syntax: ", Quote(text));
        return n;
    }

    std::shared_ptr<Source> src_;
    // Held by reference, so the map must outlive the parser.
    const FuncMap& funcs_;
    std::string topName_;
    Lexed lexed_;
    // Index of the next token to read.
    size_t idx_ = 0;
    size_t furthest_ = 0;
    int depth_ = 0;
    TreeState* cur_ = nullptr;
    TreeSet treeSet_;
};

}  // namespace

// The text is copied first, so the trees do not depend on the caller's buffer. A ParseError
// discards all trees of this call; other exceptions pass through.
Result<TreeSet> Parse(const std::string& name, std::string_view text, const FuncMap& funcs) {
    auto src = std::make_shared<Source>();
    src->text.assign(text);
    try {
        Parser p(name, src, funcs);
        return p.run();
    } catch (const ParseError& e) {
        return Error(e.message);
    }
}

}  // namespace tw::tmpl
