/*
 * Runs the template built-ins on arguments that are already evaluated. CallBuiltin switches on the
 * Builtin value and passes the arguments to a helper, which checks their kinds and gives back
 * either a Value or an Error describing the mismatch. The three escaping built-ins work in two
 * stages: EvalArgs joins the arguments into one text, then the matching escaper rewrites it.
 * Having enough arguments is largely the caller's duty, since helpers read args[0], and the
 * ordering comparisons args[1], without looking at the size first.
 */
#include "template/funcs.h"

#include <cstdio>

#include "template/format.h"
#include "template/unicode.h"

namespace tw::tmpl {

namespace {

// Takes the values by vector so that eq can pass a braced list when it builds an error message.
std::string sprintf(std::string_view format, std::vector<Value> args) {
    std::string s;
    AppendPrintf(s, format, args.data(), args.size());
    return s;
}

// Accepts both ends of 0..cap, because a slice may end just past the last element; index adds its
// own test for that position. For a list of 3 items, 3 passes here while 4 and -1 are refused.
Result<int64_t> indexArg(const Value& index, int64_t cap) {
    int64_t x;
    switch (index.GetKind()) {
    case Kind::Int: x = index.AsInt(); break;
    case Kind::Invalid: return Error("cannot index slice/array with nil");
    default: return Error("cannot index slice/array with type " + index.TypeName());
    }
    if (x < 0 || x > cap) return Error("index out of range: " + std::to_string(x));
    return x;
}

// Map keys are text; nothing else converts to text.
MaybeError prepareKey(const Value& key) {
    if (!key.IsValid()) return Error("value is nil; should be of type string");
    if (key.GetKind() != Kind::String) return Error("value has type " + key.TypeName() + "; should be string");
    return std::nullopt;
}

// Text is measured in bytes, the same unit index and slice count in: the letter é, two bytes in
// UTF-8, has length 2.
Result<Value> length(const Value& item) {
    switch (item.GetKind()) {
    case Kind::String: return Value::Integer(static_cast<int64_t>(item.AsString().size()));
    case Kind::List: return Value::Integer(static_cast<int64_t>(item.AsList().items.size()));
    case Kind::Map: return Value::Integer(static_cast<int64_t>(item.AsMap().size()));
    case Kind::Invalid: return Error("len of untyped nil");
    default: return Error("len of type " + item.TypeName());
    }
}

// Applies the indexes from left to right, each to the result of the one before: with a map m, the
// indexes "a" and 2 look up "a" in m and then take item 2 of what was found. With no index the
// item comes back unchanged.
Result<Value> index(const std::vector<Value>& args) {
    Value item = args[0];
    if (!item.IsValid()) return Error("index of untyped nil");
    for (size_t i = 1; i < args.size(); i++) {
        const Value& ix = args[i];
        switch (item.GetKind()) {
        case Kind::String:
        case Kind::List: {
            const bool isString = item.GetKind() == Kind::String;
            const int64_t len = static_cast<int64_t>(isString ? item.AsString().size() : item.AsList().items.size());
            auto x = indexArg(ix, len);
            if (!x) return x.error();
            // One past the end passes the bounds check above but holds nothing.
            if (*x == len) return Error("index out of range: " + std::to_string(*x));
            if (isString) {
                // A byte of text becomes an integer from 0 to 255: index 1 of "abc" gives 98. The
                // cast keeps bytes of 128 and up from turning negative where char is signed.
                item = Value::Integer(static_cast<unsigned char>(item.AsString()[static_cast<size_t>(*x)]));
            } else {
                // The element is copied out before item is overwritten, because it lives in the
                // list item refers to and the assignment could release that list while it is being
                // read.
                Value next = item.AsList().items[static_cast<size_t>(*x)];
                item = std::move(next);
            }
            break;
        }
        case Kind::Map: {
            if (auto err = prepareKey(ix)) return *err;
            Value found;
            // A missing key is not an error: it yields Value::Zero for the map's element type, and
            // any further index is applied to that.
            if (!item.AsMap().Lookup(ix.AsString(), found)) found = Value::Zero(item.AsMap().Elem());
            item = std::move(found);
            break;
        }
        // The start value was checked before the loop, so this catches an invalid value left by an
        // earlier index.
        case Kind::Invalid: return Error("index of untyped nil");
        default: return Error("can't index item of type " + item.TypeName());
        }
    }
    return item;
}

Result<Value> slice(const std::vector<Value>& args) {
    const Value& item = args[0];
    if (!item.IsValid()) return Error("slice of untyped nil");
    const size_t nidx = args.size() - 1;
    if (nidx > 3) return Error("too many slice indexes: " + std::to_string(nidx));
    int64_t cap;
    switch (item.GetKind()) {
    case Kind::String:
        if (nidx == 3) return Error("cannot 3-index slice a string");
        cap = static_cast<int64_t>(item.AsString().size());
        break;
    case Kind::List: cap = static_cast<int64_t>(item.AsList().items.size()); break;
    default: return Error("can't slice item of type " + item.TypeName());
    }
    // Start, end and limit default to the whole item, and given indexes replace them from the
    // left. For "abcd", the single index 1 leaves {1, 4, 4} and gives "bcd"; the indexes 1 and 3
    // give "bc".
    int64_t idx[3] = {0, cap, cap};
    for (size_t i = 0; i < nidx; i++) {
        auto x = indexArg(args[i + 1], cap);
        if (!x) return x.error();
        idx[i] = *x;
    }
    // Equal bounds are allowed and give an empty result. A start past the end must stop here, or
    // the length and the iterator range below would run backwards.
    if (idx[0] > idx[1])
        return Error("invalid slice index: " + std::to_string(idx[0]) + " > " + std::to_string(idx[1]));
    // The third index serves as an upper bound for the second and does not otherwise change the
    // result: 1, 3, 2 fails because 3 > 2.
    if (nidx == 3 && idx[1] > idx[2])
        return Error("invalid slice index: " + std::to_string(idx[1]) + " > " + std::to_string(idx[2]));
    if (item.GetKind() == Kind::String)
        return Value::String(item.AsString().substr(static_cast<size_t>(idx[0]), static_cast<size_t>(idx[1] - idx[0])));
    // The result holds its own vector of the chosen items and carries over the element type, so
    // even an empty slice keeps it.
    const auto& items = item.AsList().items;
    return Value::List(std::vector<Value>(items.begin() + idx[0], items.begin() + idx[1]), item.AsList().elem);
}

// Checks the argument count and types against the function's declared parameters before running
// it; name is used in messages only.
Result<Value> call(const std::vector<Value>& args, const std::string& name) {
    const Value& fn = args[0];
    if (!fn.IsValid()) return Error("call of nil");
    if (fn.GetKind() != Kind::Func) return Error("non-function " + name + " of type " + fn.TypeName());
    const Function& f = fn.AsFunc().fn;
    const size_t numIn = f.params.size();
    const size_t got = args.size() - 1;
    // The last parameter of a variadic function may match zero or more arguments, so two
    // parameters need at least one argument. Such a function must declare at least one parameter,
    // or the unsigned numIn - 1 would wrap around.
    if (f.variadic) {
        if (got < numIn - 1)
            return Error("wrong number of args for " + name + ": got " + std::to_string(got) + " want at least " +
                         std::to_string(numIn - 1));
    } else if (got != numIn) {
        return Error("wrong number of args for " + name + ": got " + std::to_string(got) + " want " +
                     std::to_string(numIn));
    }
    // Drops the function itself, so argument numbers in the messages below count from 0 at its
    // first real argument.
    std::vector<Value> argv(args.begin() + 1, args.end());
    for (size_t i = 0; i < argv.size(); i++) {
        // Arguments beyond the declared ones are checked against the last parameter. With
        // parameters String and Int, variadic, arguments 1, 2 and 3 must each be Int.
        ParamType t = i < numIn ? f.params[i] : f.params.back();
        // This comes before the nil test, so a parameter of type Any accepts nil as well.
        if (t == ParamType::Any) continue;
        const char* want = ParamTypeName(t);
        if (!argv[i].IsValid()) return Error("arg " + std::to_string(i) + ": value is nil; should be of type " + want);
        std::string have = argv[i].TypeName();
        // Types are matched by name and nothing is converted, so ParamTypeName and TypeName must
        // spell the same type alike.
        if (have != want) return Error("arg " + std::to_string(i) + ": value has type " + have + "; should be " + want);
    }
    return f.call(argv);
}

// ---- comparisons ----

enum class BasicKind { Invalid, Bool, Int, Float, String };

// Lists, maps and functions fall into Invalid together with nil. Two Invalid results therefore
// don't mean two nils, and callers must ask IsValid to tell them apart.
BasicKind basicKind(const Value& v) {
    switch (v.GetKind()) {
    case Kind::Bool: return BasicKind::Bool;
    case Kind::Int: return BasicKind::Int;
    case Kind::Float: return BasicKind::Float;
    case Kind::String: return BasicKind::String;
    default: return BasicKind::Invalid;
    }
}

const char* const kBadComparisonType = "invalid type for comparison";
const char* const kBadComparison = "incompatible types for comparison";

// True when the first argument equals at least one of the others. It stops at the first match, so
// 1, 1, "a" is true, while 1, "a", 1 fails on the text before reaching the match.
Result<bool> eq(const std::vector<Value>& args) {
    const Value& a = args[0];
    if (args.size() < 2) return Error("missing argument for comparison");
    const BasicKind k1 = basicKind(a);
    for (size_t i = 1; i < args.size(); i++) {
        const Value& b = args[i];
        const BasicKind k2 = basicKind(b);
        bool truth = false;
        if (k1 != k2) {
            // Nil against a basic value is simply unequal and the loop goes on; two real values of
            // different basic kinds are an error.
            if (a.IsValid() && b.IsValid()) return Error(kBadComparison);
        } else {
            switch (k1) {
            case BasicKind::Bool: truth = a.AsBool() == b.AsBool(); break;
            case BasicKind::Int: truth = a.AsInt() == b.AsInt(); break;
            case BasicKind::Float: truth = a.AsFloat() == b.AsFloat(); break;
            case BasicKind::String: truth = a.AsString() == b.AsString(); break;
            case BasicKind::Invalid:
                // nil, lists, maps and functions: only nil compares.
                if (a.IsValid() && b.IsValid() && a.GetKind() != b.GetKind())
                    return Error(sprintf("non-comparable types %s: %v, %s: %v",
                                         {a, Value::String(a.TypeName()), Value::String(b.TypeName()), b}));
                // At least one side is nil here, so they are equal exactly when both are.
                if (!a.IsValid() || !b.IsValid()) {
                    truth = a.IsValid() == b.IsValid();
                } else {
                    return Error(sprintf("non-comparable type %s: %v", {b, Value::String(b.TypeName())}));
                }
                break;
            }
        }
        if (truth) return true;
    }
    return false;
}

// Strict ordering for two values of the same basic kind; an Int is not compared with a Float. Text
// is ordered byte by byte.
Result<bool> lt(const Value& a, const Value& b) {
    const BasicKind k1 = basicKind(a);
    if (k1 == BasicKind::Invalid) return Error(kBadComparisonType);
    const BasicKind k2 = basicKind(b);
    if (k2 == BasicKind::Invalid) return Error(kBadComparisonType);
    if (k1 != k2) return Error(kBadComparison);
    switch (k1) {
    case BasicKind::Float: return a.AsFloat() < b.AsFloat();
    case BasicKind::Int: return a.AsInt() < b.AsInt();
    case BasicKind::String: return a.AsString() < b.AsString();
    // Bool gets this far because it is a basic kind, but it has no order.
    default: return Error(kBadComparisonType);
    }
}

// Builds six comparisons from eq and lt. An error is returned before any negation, so incompatible
// types never turn into a true Ne, Ge or Gt.
Result<Value> compare(Builtin b, const std::vector<Value>& args) {
    switch (b) {
    case Builtin::Eq: {
        auto r = eq(args);
        if (!r) return r.error();
        return Value::Boolean(*r);
    }
    case Builtin::Ne: {
        auto r = eq(args);
        if (!r) return r.error();
        return Value::Boolean(!*r);
    }
    case Builtin::Lt:
    case Builtin::Ge: {
        auto r = lt(args[0], args[1]);
        if (!r) return r.error();
        return Value::Boolean(b == Builtin::Lt ? *r : !*r);
    }
    case Builtin::Le:
    case Builtin::Gt: {
        auto r = lt(args[0], args[1]);
        if (!r) return r.error();
        bool le = *r;
        // Less-or-equal needs eq only when lt said no. For 3 and 2 both are false, so Le gives
        // false and Gt gives true.
        if (!le) {
            auto e = eq(args);
            if (!e) return e.error();
            le = *e;
        }
        return Value::Boolean(b == Builtin::Le ? le : !le);
    }
    default: return Error("not a comparison");
    }
}

}  // namespace

bool NotValue(const Value& v) { return !IsTrue(v); }

std::string EvalArgs(const std::vector<Value>& args) {
    if (args.size() == 1 && args[0].GetKind() == Kind::String) return args[0].AsString();
    // A missing value is spelled as actions spell it.
    static const std::string noValue = "<no value>";
    std::vector<Value> printable;
    printable.reserve(args.size());
    // A lone nil also takes this path, so html of nil ends up as &lt;no value&gt;. The borrowed
    // text is static, so its address stays valid for as long as the values use it.
    for (const Value& a : args) printable.push_back(a.IsValid() ? a : Value::BorrowedString(&noValue));
    std::string s;
    AppendPrint(s, printable);
    return s;
}

// Works byte by byte; bytes of multi-byte characters match no case and pass through. Text that is
// already escaped is escaped again: &lt; becomes &amp;lt;.
std::string HtmlEscape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        // NUL is replaced by the UTF-8 bytes of U+FFFD, the replacement character.
        case '\0': out += "\xEF\xBF\xBD"; break;
        case '"': out += "&#34;"; break;
        case '\'': out += "&#39;"; break;
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

std::string JsEscape(std::string_view s) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
            case '\\': out += "\\\\"; break;
            case '\'': out += "\\'"; break;
            case '"': out += "\\\""; break;
            case '<': out += "\\u003C"; break;
            case '>': out += "\\u003E"; break;
            case '&': out += "\\u0026"; break;
            case '=': out += "\\u003D"; break;
            default:
                if (c < ' ') {
                    out += "\\u00";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 0xF]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
            }
            i++;
            continue;
        }
        // Non-ASCII text is handled per character, so a printable one is copied with its bytes
        // intact. The index moves by the decoded width, which must be at least 1 for the loop to
        // end.
        Decoded d = DecodeRune(s.substr(i));
        if (IsPrint(d.rune)) {
            out.append(s.substr(i, d.width));
        } else {
            char buf[16];
            (void)std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(d.rune));  // fits: rune < 2^21
            out += buf;
        }
        i += d.width;
    }
    return out;
}

// Escapes each byte separately, so é, the bytes C3 A9, becomes %C3%A9. A literal plus becomes %2B
// and can't be mistaken for the plus that stands for a space.
std::string QueryEscape(std::string_view s) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        // The shift and mask below index the hex table, so the byte must not be negative.
        auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    return out;
}

Result<Value> CallBuiltin(Builtin b, std::vector<Value>& args, const std::string& calleeName) {
    switch (b) {
    case Builtin::Not: return Value::Boolean(NotValue(args[0]));
    case Builtin::Len: return length(args[0]);
    case Builtin::Index: return index(args);
    case Builtin::Slice: return slice(args);
    case Builtin::Print: {
        std::string s;
        AppendPrint(s, args);
        return Value::String(std::move(s));
    }
    case Builtin::Println: {
        std::string s;
        AppendPrintln(s, args);
        return Value::String(std::move(s));
    }
    case Builtin::Printf: {
        std::string s;
        // The first argument must already be text, since its kind is not tested here; the
        // remaining ones are passed as a pointer and a count.
        AppendPrintf(s, args[0].AsString(), args.data() + 1, args.size() - 1);
        return Value::String(std::move(s));
    }
    case Builtin::Html: return Value::String(HtmlEscape(EvalArgs(args)));
    case Builtin::Js: return Value::String(JsEscape(EvalArgs(args)));
    case Builtin::Urlquery: return Value::String(QueryEscape(EvalArgs(args)));
    case Builtin::Call: return call(args, calleeName);
    case Builtin::Eq:
    case Builtin::Ne:
    case Builtin::Lt:
    case Builtin::Le:
    case Builtin::Gt:
    case Builtin::Ge: return compare(b, args);
    default: return Error("unknown built-in");
    }
}

}  // namespace tw::tmpl
