// Executing a parsed tree. Errors unwind as an exception that Execute turns
// into an error value; break and continue travel as return values.
#include "template/exec.h"

#include <cstdio>

#include "base/quote.h"
#include "template/concat.h"
#include "template/format.h"
#include "template/funcs.h"
#include "template/template.h"
#include "template/unicode.h"

namespace tw::tmpl {

namespace {

// Carries the finished text, position included; ExecuteTree passes it on unchanged.
struct ExecError {
    std::string message;
};

// How a list ended. Break and Continue pass up through if and with until a range takes them.
enum class Flow { Normal, Break, Continue };

// What a builtin accepts. In a variadic signature the last counted parameter is the type of the
// repeatable arguments and may be left out, so a count of 2 asks for at least one argument and a
// count of 1 for none.
struct Signature {
    ParamType params[2];
    uint8_t count;
    bool variadic;
};

Signature builtinSignature(Builtin b) {
    switch (b) {
    case Builtin::Not:
    case Builtin::Len: return {{ParamType::Any, ParamType::Any}, 1, false};
    case Builtin::Print:
    case Builtin::Println:
    case Builtin::Html:
    case Builtin::Js:
    case Builtin::Urlquery: return {{ParamType::Any, ParamType::Any}, 1, true};
    // Only the format has to be a string; the values after it may be of any type.
    case Builtin::Printf: return {{ParamType::String, ParamType::Any}, 2, true};
    case Builtin::Ne:
    case Builtin::Lt:
    case Builtin::Le:
    case Builtin::Gt:
    case Builtin::Ge: return {{ParamType::Any, ParamType::Any}, 2, false};
    default:  // and, or, index, slice, call, eq: one value and any number more
        return {{ParamType::Any, ParamType::Any}, 2, true};
    }
}

// Whole mebibytes are shortened: 2097152 gives "2 MiB", while 1500 gives "1500 bytes".
std::string sizeText(size_t bytes) {
    constexpr size_t kMiB = size_t{1} << 20;
    return bytes % kMiB == 0 ? Concat(bytes / kMiB, " MiB") : Concat(bytes, " bytes");
}

// Text is named by its start: it may be as long as the template.
struct ContextText {
    const Node* node;
};
// Named as Concat's other parts (concat.h), whose overload set it joins.
void AppendPart(std::string& s, ContextText c) {  // NOLINT(readability-identifier-naming)
    if (c.node->type != NodeType::Text) return c.node->WriteTo(s);
    std::string_view text = static_cast<const TextNode*>(c.node)->text;
    size_t end = 0;
    // Moves on by the width of each decoded rune, so the cut after at most 20 runes falls between
    // two of them.
    for (int runes = 0; runes < 20 && end < text.size(); runes++) end += DecodeRune(text.substr(end)).width;
    s.append(text.substr(0, end));
    if (end < text.size()) s += "...";
}

}  // namespace

// Walks one tree and appends to out. The walk functions handle statements and the eval functions
// produce values; dot is passed down as a parameter, while variables, the current tree and the
// node to blame in errors are members. An object serves one run, since a thrown error leaves these
// members as they were at that moment.
class Executor {
public:
    Executor(const Template& t, const Tree* tree, std::string& out) : tmpl_(t), tree_(tree), out_(out) {}

    void run(const Value& data) {
        // $ is the bottom entry of the stack and holds the data given to the run, whatever dot
        // becomes later.
        vars_.push_back({dollarOf(tree_), data});
        if (!tree_->root) fail(Quote(tree_->name), " is an incomplete or empty template");
        walkList(data, tree_->root);
    }

private:
    // Variables are matched by the address of their name, not by its text, so name must point into
    // the names of the source that the running tree came from.
    struct Var {
        const std::string* name;
        Value value;
    };

    static const std::string* dollarOf(const Tree* t) {
        auto it = t->source->names.find("$");
        return it == t->source->names.end() ? nullptr : &*it;
    }

    // ---- errors ----
    void at(const Node* n) { node_ = n; }

    // Out of line and cold: the recursive functions below stay lean.
    template <typename... A>
    [[noreturn, gnu::noinline, gnu::cold]] void fail(const A&... parts) {
        errorf(Concat(parts...));
    }

    [[noreturn, gnu::noinline, gnu::cold]] void errorf(const std::string& msg) {
        // No node has been visited yet, as when run finds a tree without a root.
        if (!node_) throw ExecError{Concat("template: ", tree_->name, ": ", msg)};
        const std::string& text = tree_->source->text;
        // Clamped so that the scan below cannot run past the text.
        const size_t pos = std::min<size_t>(node_->pos, text.size());
        size_t line = 1;
        size_t lineStart = std::string::npos;
        for (size_t i = 0; i < pos; i++)
            if (text[i] == '\n') {
                line++;
                lineStart = i;
            }
        const size_t col = lineStart == std::string::npos ? pos : pos - (lineStart + 1);
        throw ExecError{Concat("template: ", tree_->parseName, ":", line, ":", col, ": executing ", Quote(tree_->name),
                               " at <", ContextText{node_}, ">: ", msg)};
    }

    // Ranges and template calls are the steps that repeat; each asks
    // whether to go on.
    void step(const Node* n) {
        // stop_ is optional; an empty one means the run is never asked to stop.
        if (tmpl_.stop_ && tmpl_.stop_()) stopped(n);
    }
    [[noreturn, gnu::noinline, gnu::cold]] void stopped(const Node* n) {
        at(n);
        fail("execution stopped");
    }

    // Every write is followed by this: memory stays bounded, whatever loops
    // the template holds.
    void wrote(const Node* n) {
        // Checked after the append, so out_ may exceed the limit by one write before the run
        // fails. Output of exactly maxOutput_ bytes is accepted.
        if (out_.size() > tmpl_.maxOutput_) outputTooLong(n);
    }
    [[noreturn, gnu::noinline, gnu::cold]] void outputTooLong(const Node* n) {
        at(n);
        fail("output longer than ", sizeText(tmpl_.maxOutput_));
    }

    // ---- variables ----
    size_t mark() const { return vars_.size(); }
    // m must come from an earlier mark(), so this only ever drops entries.
    void pop(size_t m) { vars_.resize(m); }

    // Searches from the top, so an inner declaration hides an outer one of the same name. The
    // reference points into vars_ and does not survive a push.
    const Value& varValue(const VariableNode* v) {
        for (size_t i = vars_.size(); i-- > 0;)
            if (vars_[i].name == v->name) return vars_[i].value;
        fail("undefined variable: ", v->ident[0]);
    }
    // Changes the innermost declaration in place, so an assignment inside a nested block is still
    // seen after the block has dropped its own variables.
    void setVar(const VariableNode* v, const Value& value) {
        for (size_t i = vars_.size(); i-- > 0;)
            if (vars_[i].name == v->name) {
                vars_[i].value = value;
                return;
            }
        fail("undefined variable: ", v->ident[0]);
    }

    // Each nested statement and template call costs stack, so both are bounded.
    struct Nesting {
        int& depth;
        Nesting(Executor& e, int& d, int max, const char* what) : depth(d) {
            // A depth of exactly max is allowed. When this throws, the destructor does not run and
            // the counter stays one too high, which does no harm because the error ends the run.
            if (++depth > max) e.fail("exceeded maximum ", what, " depth (", max, ")");
        }
        ~Nesting() { depth--; }
    };

    // ---- statements ----
    Flow walkList(const Value& dot, const ListNode* list) {
        // Runs the nodes in order and leaves at the first Break or Continue, so the rest of the
        // list is skipped.
        for (const Node* n : list->nodes) {
            switch (n->type) {
            case NodeType::Text:
                out_.append(static_cast<const TextNode*>(n)->text);
                wrote(n);
                break;
            case NodeType::Action: walkAction(dot, static_cast<const ActionNode*>(n)); break;
            case NodeType::If:
            case NodeType::With:
                if (Flow f = walkIfOrWith(dot, static_cast<const BranchNode*>(n)); f != Flow::Normal) return f;
                break;
            case NodeType::Range:
                // walkRange has already used up a break of its own and returns only Normal or
                // Continue.
                if (walkRange(dot, static_cast<const BranchNode*>(n)) == Flow::Continue) return Flow::Continue;
                break;
            case NodeType::Template: walkTemplate(dot, static_cast<const TemplateNode*>(n)); break;
            case NodeType::Break: at(n); return Flow::Break;
            case NodeType::Continue: at(n); return Flow::Continue;
            default: at(n); fail("unknown node: ", NodeText{n});
            }
        }
        return Flow::Normal;
    }

    [[gnu::noinline]] void walkAction(const Value& dot, const ActionNode* a) {
        at(a);
        // Variables declared here stay on the stack after the action, until the enclosing if,
        // with, range or template call drops them.
        Value v = evalPipeline(dot, a->pipe);
        // An action that declares or assigns variables writes nothing.
        if (a->pipe->decl.empty()) printValue(a, v);
    }

    [[gnu::noinline]] Flow walkIfOrWith(const Value& dot, const BranchNode* b) {
        at(b->pipe);  // names the condition, not the whole statement, when nesting fails
        Nesting nesting(*this, nesting_, kMaxNestingDepth, "nesting");
        // Taken before the condition is evaluated, so that variables declared in it are visible in
        // both lists and dropped at the end.
        const size_t m = mark();
        Value val = evalPipeline(dot, b->pipe);
        Flow f = Flow::Normal;
        if (IsTrue(val)) {
            // Only a with that holds moves dot to the value; its else list keeps the outer dot.
            f = walkList(b->type == NodeType::With ? val : dot, b->list);
        } else if (b->elseList) {
            f = walkList(dot, b->elseList);
        }
        pop(m);
        return f;
    }

    // Returns false when the loop should stop.
    bool oneIteration(const BranchNode* r, size_t m, const Value& index, const Value& elem) {
        // Asked before the body on each round, so even a loop with an empty body can be stopped.
        step(r->pipe);
        const auto& decl = r->pipe->decl;
        if (!decl.empty()) {
            // Assigned variables belong to an outer scope and can lie anywhere in the stack, so
            // they are looked up by name.
            if (r->pipe->isAssign) {
                // With two variables the index comes first; with one, the element.
                setVar(decl[0], decl.size() > 1 ? index : elem);
                if (decl.size() > 1) setVar(decl[1], elem);
            } else {
                // The declared variables are the topmost ones, the element last.
                vars_[m - 1].value = elem;
                if (decl.size() > 1) vars_[m - 2].value = index;
            }
        }
        Flow f = walkList(elem, r->list);
        // Drops what the body declared but keeps the range's own variables, which lie below m and
        // are overwritten on the next round.
        pop(m);
        // Continue needs no case of its own: walkList has already left the rest of the body, and
        // the loop goes on.
        return f != Flow::Break;
    }

    [[noreturn, gnu::noinline, gnu::cold]] void cannotRange(const Value& val, const char* prefix, const char* suffix) {
        std::string s;
        AppendValue(s, val);
        fail(prefix, s, suffix);
    }

    // A break in the else list ends this range; a continue there belongs to the enclosing one.
    [[gnu::noinline]] Flow walkRange(const Value& dot, const BranchNode* r) {
        at(r->pipe);
        Nesting nesting(*this, nesting_, kMaxNestingDepth, "nesting");
        at(r);
        // outer lies below the variables the range declares and m above them. Each round goes back
        // to m, and the end of the range goes back to outer.
        const size_t outer = mark();
        Value val = evalPipeline(dot, r->pipe);
        const size_t m = mark();
        bool ran = false;
        switch (val.GetKind()) {
        case Kind::List: {
            // A reference into val, which must stay alive and unchanged until the loop ends.
            const auto& items = val.AsList().items;
            for (size_t i = 0; i < items.size(); i++) {
                ran = true;
                if (!oneIteration(r, m, Value::Integer(static_cast<int64_t>(i)), items[i])) break;
            }
            break;
        }
        case Kind::Map:
            val.AsMap().ForEach([&](const std::string& k, const Value& e) {
                ran = true;
                // The key may be kept in a variable that outlives this range
                // and the map, when the map is one a function just returned.
                return oneIteration(r, m, Value::BorrowedString(&k, val.Owner()), e);
            });
            break;
        case Kind::Int: {
            // Checked before counting, so a second variable is an error even when the number is 0.
            if (r->pipe->decl.size() > 1) cannotRange(val, "can't use ", " to iterate over more than one variable");
            const int64_t n = val.AsInt();
            // Visits 0 to n - 1; zero or a negative number visits nothing and leads to the else
            // list.
            for (int64_t i = 0; i < n; i++) {
                ran = true;
                // At most one variable is declared here, so the empty index is never read.
                if (!oneIteration(r, m, Value(), Value::Integer(i))) break;
            }
            break;
        }
        case Kind::Invalid: break;  // nothing to visit, like an empty list
        default: cannotRange(val, "range can't iterate over ", "");
        }
        Flow f = Flow::Normal;
        // Runs with the outer dot and still sees the range's variables, which then hold the whole
        // ranged value.
        if (!ran && r->elseList) f = walkList(dot, r->elseList);
        pop(outer);
        return f == Flow::Continue ? f : Flow::Normal;
    }

    [[gnu::noinline]] void walkTemplate(const Value& dot, const TemplateNode* t) {
        at(t);
        auto it = tmpl_.trees_.find(t->name);
        // Checked before the argument is evaluated, so an undefined template fails without running
        // its pipeline.
        if (it == tmpl_.trees_.end() || !it->second->root) fail("template ", Quote(t->name), " not defined");
        Nesting nesting(*this, templateDepth_, kMaxTemplateDepth, "template");
        step(t);
        // Needs the caller's variables and so must come before they are swapped out. Without a
        // pipeline the template gets an invalid value as dot.
        Value newDot = t->pipe ? evalPipeline(dot, t->pipe) : Value();
        const Tree* callee = it->second.get();
        // A template sees none of its caller's variables.
        std::vector<Var> saved;
        // Puts the caller's whole stack aside without copying the values; vars_ starts empty for
        // the callee.
        saved.swap(vars_);
        const Tree* savedTree = tree_;
        // Errors inside the callee must be located in its own text and carry its name. Variable
        // names are matched against its source too.
        tree_ = callee;
        vars_.push_back({dollarOf(callee), newDot});
        // The resulting Flow is dropped, so a break or continue cannot cross a template call.
        walkList(newDot, callee->root);
        tree_ = savedTree;
        vars_.swap(saved);
    }

    void printValue(const Node* n, const Value& v) {
        at(n);
        switch (v.GetKind()) {
        // A missing value is written out visibly and is not an error at this point.
        case Kind::Invalid: out_ += "<no value>"; break;
        case Kind::Func: fail("can't print ", NodeText{n}, " of type ", TypeText{&v});
        default: AppendValue(out_, v);
        }
        wrote(n);
    }

    // ---- expressions ----
    Value evalPipeline(const Value& dot, const PipeNode* pipe) {
        // Blames the whole pipeline until one of its commands names a narrower node.
        at(pipe);
        Value value;
        bool have = false;
        for (const CommandNode* cmd : pipe->cmds) {
            // Each command's value becomes the last argument of the next: 1 | f 2 calls f with 2
            // and then 1. The old value is replaced only after the command has returned, so the
            // pointer stays good throughout.
            value = evalCommand(dot, cmd, have ? &value : nullptr);
            have = true;
        }
        // Done after all commands, so a pipeline that reads $x while declaring $x sees the older
        // one. With two variables both get the whole value at first; oneIteration then sets index
        // and element.
        for (const VariableNode* v : pipe->decl) {
            if (pipe->isAssign) {
                setVar(v, value);
            } else {
                vars_.push_back({v->name, value});
            }
        }
        return value;
    }

    void notAFunction(const std::vector<Node*>& args, const Value* final) {
        // args[0] is the operand itself, so only a size above 1 means that arguments were written.
        if (args.size() > 1 || final) fail("can't give argument to non-function ", NodeText{args[0]});
    }

    // The first switch handles operands that deal with arguments themselves or are pipelines in
    // their own right. The rest are plain values, for which a written or piped argument is an
    // error.
    Value evalCommand(const Value& dot, const CommandNode* cmd, const Value* final) {
        const Node* first = cmd->args[0];
        switch (first->type) {
        case NodeType::Field: return evalFieldNode(dot, static_cast<const FieldNode*>(first), &cmd->args, final);
        case NodeType::Chain: return evalChainNode(dot, static_cast<const ChainNode*>(first), &cmd->args, final);
        case NodeType::Identifier:
            return evalFunction(dot, static_cast<const IdentifierNode*>(first), cmd, &cmd->args, final);
        case NodeType::Pipe:
            notAFunction(cmd->args, final);
            return evalPipeline(dot, static_cast<const PipeNode*>(first));
        case NodeType::Variable: return evalVariableNode(static_cast<const VariableNode*>(first), &cmd->args, final);
        default: break;
        }
        at(first);
        notAFunction(cmd->args, final);
        switch (first->type) {
        case NodeType::Bool: return Value::Boolean(static_cast<const BoolNode*>(first)->value);
        case NodeType::Dot: return dot;
        case NodeType::Nil: fail("nil is not a command");
        case NodeType::Number: return idealConstant(static_cast<const NumberNode*>(first));
        case NodeType::String: return Value::BorrowedString(&static_cast<const StringNode*>(first)->text);
        default: fail("can't evaluate command ", Quote(first->String()));
        }
    }

    // Chooses the type of a number where no parameter type decides it. The spelling counts: 1.0
    // becomes a float although its value is whole, and a number without such marks becomes an
    // integer if it fits.
    Value idealConstant(const NumberNode* n) {
        at(n);
        const std::string& text = n->text;
        // In a hex integer an e is a digit, so 0x1e must stay 30. With a p, as in 0x1p4, it is a
        // float after all.
        const bool hexInt = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
                            text.find_first_of("pP") == std::string::npos;
        // A rune constant such as 'e' or '.' would otherwise look like a float to the test below.
        const bool runeInt = !text.empty() && text[0] == '\'';
        if (n->isFloat && !hexInt && !runeInt && text.find_first_of(".eEpP") != std::string::npos)
            return Value::Floating(n->f);
        if (n->isInt) return Value::Integer(n->i);
        // The value fits only an unsigned integer, which Value::Integer is not given.
        if (n->isUint) fail(text, " overflows int");
        return Value();
    }

    Value evalFieldNode(const Value& dot, const FieldNode* f, const std::vector<Node*>* args, const Value* final) {
        at(f);
        return evalFieldChain(dot, f->ident, 0, args, final);
    }

    Value evalChainNode(const Value& dot, const ChainNode* c, const std::vector<Node*>* args, const Value* final) {
        at(c);
        if (c->field.empty()) fail("internal error: no fields in evalChainNode");
        if (c->node->type == NodeType::Nil) fail("indirection through explicit nil in ", NodeText{c});
        // The base is evaluated without arguments; those written or piped go to the last field of
        // the chain.
        Value pipe = evalArg(dot, ParamType::Any, c->node);
        return evalFieldChain(pipe, c->field, 0, args, final);
    }

    Value evalVariableNode(const VariableNode* v, const std::vector<Node*>* args, const Value* final) {
        at(v);
        // The reference into vars_ stays good below: looking up fields only counts the arguments
        // and evaluates none, so nothing is pushed.
        const Value& value = varValue(v);
        if (v->ident.size() == 1) {
            // args is null when the variable is itself an argument; there is nothing to check
            // then.
            if (args) notAFunction(*args, final);
            return value;
        }
        // Starts at 1 because ident[0] is the variable's own name.
        return evalFieldChain(value, v->ident, 1, args, final);
    }

    // Looks up ident[from..] one after the other, starting at receiver.
    Value evalFieldChain(const Value& receiver, const std::vector<std::string>& ident, size_t from,
                         const std::vector<Node*>* args, const Value* final) {
        const size_t n = ident.size();
        if (from + 1 == n) return evalField(ident[from], args, final, receiver);
        // Only the last name sees the arguments. For a, b, c this looks up a in the receiver and b
        // in that result without any, then c with args and final.
        Value r = evalField(ident[from], nullptr, nullptr, receiver);
        for (size_t i = from + 1; i + 1 < n; i++) r = evalField(ident[i], nullptr, nullptr, r);
        return evalField(ident[n - 1], args, final, r);
    }

    Value evalField(const std::string& name, const std::vector<Node*>* args, const Value* final,
                    const Value& receiver) {
        if (!receiver.IsValid()) {
            // Unless missing keys are errors, an invalid receiver gives an invalid result, so the
            // remaining names of a chain pass through without failing.
            if (tmpl_.missingKey_ == MissingKey::Error) fail("nil data; no entry for key ", Quote(name));
            return Value();
        }
        if (receiver.GetKind() != Kind::Map) fail("can't evaluate field ", name, " in type ", TypeText{&receiver});
        // Fields are plain data here, so written or piped arguments cannot be used.
        if ((args && args->size() > 1) || final) fail(name, " is not a method but has arguments");
        Value result;
        if (receiver.AsMap().Lookup(name, result)) return result;
        switch (tmpl_.missingKey_) {
        case MissingKey::Default: break;
        // The zero value follows the element type of the map, since there is no entry to take a
        // type from.
        case MissingKey::Zero: return Value::Zero(receiver.AsMap().Elem());
        case MissingKey::Error: fail("map has no entry for key ", Quote(name));
        }
        return result;
    }

    Value evalFunction(const Value& dot, const IdentifierNode* id, const Node* cmd, const std::vector<Node*>* args,
                       const Value* final) {
        at(id);
        return evalCall(dot, id, cmd, args, final);
    }

    [[noreturn, gnu::noinline, gnu::cold]] void wrongArgCount(const std::string& name, bool variadic, size_t want,
                                                              size_t got) {
        fail("wrong number of args for ", name, variadic ? ": want at least " : ": want ", want, " got ", got);
    }

    // Checks the argument count, evaluates the arguments from left to right against their
    // parameter types, adds the piped value last and calls the function. The count comes first, so
    // a wrong call evaluates nothing.
    Value evalCall(const Value& dot, const IdentifierNode* id, const Node* node, const std::vector<Node*>* args,
                   const Value* final) {
        const size_t nargs = args ? args->size() - 1 : 0;  // the first is the function itself
        // A piped value counts as one more argument.
        const size_t numIn = nargs + (final ? 1 : 0);
        const Function* fn = id->fn;
        // A function of its own brings its parameters along; a builtin takes them from the table
        // above.
        const Signature sig = fn ? Signature{} : builtinSignature(id->builtin);
        const size_t paramCount = fn ? fn->params.size() : sig.count;
        const bool variadic = fn ? fn->variadic : sig.variadic;
        auto param = [&](size_t i) { return fn ? fn->params[i] : sig.params[i]; };

        size_t numFixed = nargs;
        if (variadic) {
            // The repeatable parameter may be left out. For printf paramCount is 2, so numFixed is
            // 1 and the format alone is enough.
            numFixed = paramCount - 1;
            if (numIn < numFixed) wrongArgCount(id->ident, true, numFixed, nargs);
        } else if (numIn != paramCount) {
            wrongArgCount(id->ident, false, paramCount, numIn);
        }

        // and/or stop at the first argument that decides the result, which they return.
        if (!fn && (id->builtin == Builtin::And || id->builtin == Builtin::Or)) {
            const bool isOr = id->builtin == Builtin::Or;
            Value v;
            for (size_t i = 1; i <= nargs; i++) {
                v = evalArg(dot, ParamType::Any, (*args)[i]);
                // or stops at the first true value and and at the first false one: and 1 0 2
                // returns 0 without evaluating 2.
                if (IsTrue(v) == isOr) return v;
            }
            // Reached when no written argument decided. The piped value comes last and is the
            // result whether it is true or not.
            if (final) v = *final;
            return v;
        }

        std::vector<Value> argv;
        argv.reserve(numIn);
        size_t i = 0;
        // Bounded by nargs as well, since the piped value may fill the last fixed parameter.
        for (; i < numFixed && i < nargs; i++) argv.push_back(evalArg(dot, param(i), (*args)[i + 1]));
        if (variadic)
            for (; i < nargs; i++) argv.push_back(evalArg(dot, param(paramCount - 1), (*args)[i + 1]));
        if (final) {
            // The piped value normally takes the last parameter's type. In a variadic call it may
            // still land on a fixed one: with only a value piped into printf, numIn - 1 = 0 is
            // below numFixed = 1, so it must be a string like the format.
            ParamType t = param(paramCount - 1);
            if (variadic && numIn - 1 < numFixed) t = param(numIn - 1);
            argv.push_back(validateType(*final, t));
        }
        return invoke(id, node, args, final, argv);
    }

    [[gnu::noinline]] Value invoke(const IdentifierNode* id, const Node* node, const std::vector<Node*>* args,
                                   const Value* final, std::vector<Value>& argv) {
        // Only a placeholder, as both branches below replace it.
        Result<Value> r = Error("");
        if (id->fn) {
            r = id->fn->call(argv);
        } else {
            std::string callee;
            if (id->builtin == Builtin::Call) {
                // No written argument means that the function to call was piped in. final cannot
                // be null then, because evalCall has made sure of at least one argument.
                if (!args || args->size() < 2) {
                    callee =
                        final->GetKind() == Kind::String ? final->AsString() : Concat("<", TypeText{final}, " Value>");
                } else {
                    callee = (*args)[1]->String();
                }
            }
            r = CallBuiltin(id->builtin, argv, callee);
        }
        if (!r) {
            // Evaluating the arguments moved node_ to the last of them, so the call has to be
            // named again.
            at(node);
            fail("error calling ", id->ident, ": ", r.error().Text());
        }
        // Such a text can never be written whole; refusing it keeps a text
        // that doubles in a loop from filling memory first.
        if (r->GetKind() == Kind::String && r->AsString().size() > tmpl_.maxOutput_) {
            at(node);
            fail("error calling ", id->ident, ": result longer than ", sizeText(tmpl_.maxOutput_));
        }
        return std::move(*r);
    }

    // Checks the kind and converts nothing: an integer value is refused where a float is expected.
    // An invalid value passes only for ParamType::Any.
    Value validateType(const Value& value, ParamType t) {
        if (t == ParamType::Any) return value;
        if (!value.IsValid()) fail("invalid value; expected ", ParamTypeName(t));
        bool ok = false;
        switch (t) {
        case ParamType::Bool: ok = value.GetKind() == Kind::Bool; break;
        case ParamType::Int: ok = value.GetKind() == Kind::Int; break;
        case ParamType::Float: ok = value.GetKind() == Kind::Float; break;
        case ParamType::String: ok = value.GetKind() == Kind::String; break;
        case ParamType::Any: ok = true; break;
        }
        if (!ok) fail("wrong type for value; expected ", ParamTypeName(t), "; got ", TypeText{&value});
        return value;
    }

    // Evaluates one argument for a parameter of type t. Nodes whose kind shows only at run time
    // are evaluated and then checked by validateType; literals are matched against t directly
    // further down.
    Value evalArg(const Value& dot, ParamType t, const Node* n) {
        at(n);
        switch (n->type) {
        case NodeType::Dot: return validateType(dot, t);
        case NodeType::Nil:
            if (t == ParamType::Any) return Value();
            fail("cannot assign nil to ", ParamTypeName(t));
        case NodeType::Field:
            return validateType(evalFieldNode(dot, static_cast<const FieldNode*>(n), nullptr, nullptr), t);
        case NodeType::Variable:
            return validateType(evalVariableNode(static_cast<const VariableNode*>(n), nullptr, nullptr), t);
        case NodeType::Pipe: return validateType(evalPipeline(dot, static_cast<const PipeNode*>(n)), t);
        case NodeType::Identifier: {
            auto* id = static_cast<const IdentifierNode*>(n);
            // A function name used as an argument is called without any arguments; a null args
            // makes evalCall count zero.
            return validateType(evalFunction(dot, id, id, nullptr, nullptr), t);
        }
        case NodeType::Chain:
            return validateType(evalChainNode(dot, static_cast<const ChainNode*>(n), nullptr, nullptr), t);
        default: break;
        }
        // Here the parameter picks the form of a literal: a number node with both isInt and
        // isFloat set becomes a float for a float parameter and an integer for an integer one.
        switch (t) {
        case ParamType::Bool:
            if (n->type == NodeType::Bool) return Value::Boolean(static_cast<const BoolNode*>(n)->value);
            fail("expected bool; found ", NodeText{n});
        case ParamType::Float:
            if (n->type == NodeType::Number && static_cast<const NumberNode*>(n)->isFloat)
                return Value::Floating(static_cast<const NumberNode*>(n)->f);
            fail("expected float; found ", NodeText{n});
        case ParamType::Int:
            if (n->type == NodeType::Number && static_cast<const NumberNode*>(n)->isInt)
                return Value::Integer(static_cast<const NumberNode*>(n)->i);
            fail("expected integer; found ", NodeText{n});
        case ParamType::String:
            if (n->type == NodeType::String) return Value::BorrowedString(&static_cast<const StringNode*>(n)->text);
            fail("expected string; found ", NodeText{n});
        case ParamType::Any: break;
        }
        // Only ParamType::Any gets this far, since the cases above return or fail; the literal
        // picks its own type.
        switch (n->type) {
        case NodeType::Bool: return Value::Boolean(static_cast<const BoolNode*>(n)->value);
        case NodeType::Number: return idealConstant(static_cast<const NumberNode*>(n));
        case NodeType::String: return Value::BorrowedString(&static_cast<const StringNode*>(n)->text);
        default: fail("can't handle assignment of ", NodeText{n}, " to empty interface argument");
        }
    }

    const Template& tmpl_;
    // The tree being run, used for the name and text in errors; walkTemplate switches it for the
    // length of a call.
    const Tree* tree_;
    std::string& out_;
    // Used as a stack: blocks take a mark() and pop back to it, and a template call swaps in a new
    // one.
    std::vector<Var> vars_;
    // The node an error is blamed on. Code that can fail calls at() first, or the message points
    // to an earlier place.
    const Node* node_ = nullptr;
    int templateDepth_ = 0;
    // Goes on counting across template calls, so blocks inside a called template add to those
    // around the call.
    int nesting_ = 0;
};

// On failure the output written so far is dropped and only the error is returned. Other
// exceptions, such as a failed allocation, are not caught here.
Result<std::string> ExecuteTree(const Template& t, const Tree* tree, const Value& data) {
    std::string out;
    try {
        Executor(t, tree, out).run(data);
    } catch (const ExecError& e) {
        return Error(e.message);
    }
    return out;
}

}  // namespace tw::tmpl
