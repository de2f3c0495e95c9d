#include "template/funcs.h"

#include <cstdio>

#include "template/format.h"
#include "template/unicode.h"

namespace tw::tmpl {

namespace {

std::string sprintf(std::string_view format, std::vector<Value> args) {
    std::string s;
    appendPrintf(s, format, args.data(), args.size());
    return s;
}

Result<int64_t> indexArg(const Value& index, int64_t cap) {
    int64_t x;
    switch (index.kind()) {
        case Kind::Int:
            x = index.asInt();
            break;
        case Kind::Invalid:
            return Error("cannot index slice/array with nil");
        default:
            return Error("cannot index slice/array with type " + index.typeName());
    }
    if (x < 0 || x > cap) return Error("index out of range: " + std::to_string(x));
    return x;
}

// Map keys are text; nothing else converts to text.
MaybeError prepareKey(const Value& key) {
    if (!key.isValid()) return Error("value is nil; should be of type string");
    if (key.kind() != Kind::String) return Error("value has type " + key.typeName() + "; should be string");
    return std::nullopt;
}

Result<Value> length(const Value& item) {
    switch (item.kind()) {
        case Kind::String:
            return Value::integer(static_cast<int64_t>(item.asString().size()));
        case Kind::List:
            return Value::integer(static_cast<int64_t>(item.asList().items.size()));
        case Kind::Map:
            return Value::integer(static_cast<int64_t>(item.asMap().size()));
        case Kind::Invalid:
            return Error("len of untyped nil");
        default:
            return Error("len of type " + item.typeName());
    }
}

Result<Value> index(const std::vector<Value>& args) {
    Value item = args[0];
    if (!item.isValid()) return Error("index of untyped nil");
    for (size_t i = 1; i < args.size(); i++) {
        const Value& ix = args[i];
        switch (item.kind()) {
            case Kind::String:
            case Kind::List: {
                const bool isString = item.kind() == Kind::String;
                const int64_t len = static_cast<int64_t>(isString ? item.asString().size() : item.asList().items.size());
                auto x = indexArg(ix, len);
                if (!x) return x.error();
                // One past the end passes the bounds check above but holds nothing.
                if (*x == len) return Error("index out of range: " + std::to_string(*x));
                if (isString) {
                    item = Value::integer(static_cast<unsigned char>(item.asString()[static_cast<size_t>(*x)]));
                } else {
                    Value next = item.asList().items[static_cast<size_t>(*x)];
                    item = std::move(next);
                }
                break;
            }
            case Kind::Map: {
                if (auto err = prepareKey(ix)) return *err;
                Value found;
                if (!item.asMap().lookup(ix.asString(), found)) found = Value::zero(item.asMap().elem());
                item = std::move(found);
                break;
            }
            case Kind::Invalid:
                return Error("index of untyped nil");
            default:
                return Error("can't index item of type " + item.typeName());
        }
    }
    return item;
}

Result<Value> slice(const std::vector<Value>& args) {
    const Value& item = args[0];
    if (!item.isValid()) return Error("slice of untyped nil");
    const size_t nidx = args.size() - 1;
    if (nidx > 3) return Error("too many slice indexes: " + std::to_string(nidx));
    int64_t cap;
    switch (item.kind()) {
        case Kind::String:
            if (nidx == 3) return Error("cannot 3-index slice a string");
            cap = static_cast<int64_t>(item.asString().size());
            break;
        case Kind::List:
            cap = static_cast<int64_t>(item.asList().items.size());
            break;
        default:
            return Error("can't slice item of type " + item.typeName());
    }
    int64_t idx[3] = {0, cap, cap};
    for (size_t i = 0; i < nidx; i++) {
        auto x = indexArg(args[i + 1], cap);
        if (!x) return x.error();
        idx[i] = *x;
    }
    if (idx[0] > idx[1])
        return Error("invalid slice index: " + std::to_string(idx[0]) + " > " + std::to_string(idx[1]));
    if (nidx == 3 && idx[1] > idx[2])
        return Error("invalid slice index: " + std::to_string(idx[1]) + " > " + std::to_string(idx[2]));
    if (item.kind() == Kind::String)
        return Value::string(item.asString().substr(static_cast<size_t>(idx[0]), static_cast<size_t>(idx[1] - idx[0])));
    const auto& items = item.asList().items;
    return Value::list(std::vector<Value>(items.begin() + idx[0], items.begin() + idx[1]), item.asList().elem);
}

Result<Value> call(const std::vector<Value>& args, const std::string& name) {
    const Value& fn = args[0];
    if (!fn.isValid()) return Error("call of nil");
    if (fn.kind() != Kind::Func) return Error("non-function " + name + " of type " + fn.typeName());
    const Function& f = fn.asFunc().fn;
    const size_t numIn = f.params.size();
    const size_t got = args.size() - 1;
    if (f.variadic) {
        if (got < numIn - 1)
            return Error("wrong number of args for " + name + ": got " + std::to_string(got) + " want at least " +
                         std::to_string(numIn - 1));
    } else if (got != numIn) {
        return Error("wrong number of args for " + name + ": got " + std::to_string(got) + " want " +
                     std::to_string(numIn));
    }
    std::vector<Value> argv(args.begin() + 1, args.end());
    for (size_t i = 0; i < argv.size(); i++) {
        ParamType t = i < numIn ? f.params[i] : f.params.back();
        if (t == ParamType::Any) continue;
        const char* want = paramTypeName(t);
        if (!argv[i].isValid())
            return Error("arg " + std::to_string(i) + ": value is nil; should be of type " + want);
        std::string have = argv[i].typeName();
        if (have != want)
            return Error("arg " + std::to_string(i) + ": value has type " + have + "; should be " + want);
    }
    return f.call(argv);
}

// ---- comparisons ----

enum class BasicKind { Invalid, Bool, Int, Float, String };

BasicKind basicKind(const Value& v) {
    switch (v.kind()) {
        case Kind::Bool:
            return BasicKind::Bool;
        case Kind::Int:
            return BasicKind::Int;
        case Kind::Float:
            return BasicKind::Float;
        case Kind::String:
            return BasicKind::String;
        default:
            return BasicKind::Invalid;
    }
}

const char* const kBadComparisonType = "invalid type for comparison";
const char* const kBadComparison = "incompatible types for comparison";

Result<bool> eq(const std::vector<Value>& args) {
    const Value& a = args[0];
    if (args.size() < 2) return Error("missing argument for comparison");
    const BasicKind k1 = basicKind(a);
    for (size_t i = 1; i < args.size(); i++) {
        const Value& b = args[i];
        const BasicKind k2 = basicKind(b);
        bool truth = false;
        if (k1 != k2) {
            if (a.isValid() && b.isValid()) return Error(kBadComparison);
        } else {
            switch (k1) {
                case BasicKind::Bool:
                    truth = a.asBool() == b.asBool();
                    break;
                case BasicKind::Int:
                    truth = a.asInt() == b.asInt();
                    break;
                case BasicKind::Float:
                    truth = a.asFloat() == b.asFloat();
                    break;
                case BasicKind::String:
                    truth = a.asString() == b.asString();
                    break;
                case BasicKind::Invalid:
                    // nil, lists, maps and functions: only nil compares.
                    if (a.isValid() && b.isValid() && a.kind() != b.kind())
                        return Error(sprintf("non-comparable types %s: %v, %s: %v",
                                             {a, Value::string(a.typeName()), Value::string(b.typeName()), b}));
                    if (!a.isValid() || !b.isValid()) {
                        truth = a.isValid() == b.isValid();
                    } else {
                        return Error(sprintf("non-comparable type %s: %v", {b, Value::string(b.typeName())}));
                    }
                    break;
            }
        }
        if (truth) return true;
    }
    return false;
}

Result<bool> lt(const Value& a, const Value& b) {
    const BasicKind k1 = basicKind(a);
    if (k1 == BasicKind::Invalid) return Error(kBadComparisonType);
    const BasicKind k2 = basicKind(b);
    if (k2 == BasicKind::Invalid) return Error(kBadComparisonType);
    if (k1 != k2) return Error(kBadComparison);
    switch (k1) {
        case BasicKind::Float:
            return a.asFloat() < b.asFloat();
        case BasicKind::Int:
            return a.asInt() < b.asInt();
        case BasicKind::String:
            return a.asString() < b.asString();
        default:
            return Error(kBadComparisonType);
    }
}

Result<Value> compare(Builtin b, const std::vector<Value>& args) {
    switch (b) {
        case Builtin::Eq: {
            auto r = eq(args);
            if (!r) return r.error();
            return Value::boolean(*r);
        }
        case Builtin::Ne: {
            auto r = eq(args);
            if (!r) return r.error();
            return Value::boolean(!*r);
        }
        case Builtin::Lt:
        case Builtin::Ge: {
            auto r = lt(args[0], args[1]);
            if (!r) return r.error();
            return Value::boolean(b == Builtin::Lt ? *r : !*r);
        }
        case Builtin::Le:
        case Builtin::Gt: {
            auto r = lt(args[0], args[1]);
            if (!r) return r.error();
            bool le = *r;
            if (!le) {
                auto e = eq(args);
                if (!e) return e.error();
                le = *e;
            }
            return Value::boolean(b == Builtin::Le ? le : !le);
        }
        default:
            return Error("not a comparison");
    }
}

}  // namespace

bool notValue(const Value& v) { return !isTrue(v); }

std::string evalArgs(const std::vector<Value>& args) {
    if (args.size() == 1 && args[0].kind() == Kind::String) return args[0].asString();
    // A missing value is spelled as actions spell it.
    static const std::string noValue = "<no value>";
    std::vector<Value> printable;
    printable.reserve(args.size());
    for (const Value& a : args) printable.push_back(a.isValid() ? a : Value::borrowedString(&noValue));
    std::string s;
    appendPrint(s, printable);
    return s;
}

std::string htmlEscape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '\0':
                out += "\xEF\xBF\xBD";
                break;
            case '"':
                out += "&#34;";
                break;
            case '\'':
                out += "&#39;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

std::string jsEscape(std::string_view s) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '\\':
                    out += "\\\\";
                    break;
                case '\'':
                    out += "\\'";
                    break;
                case '"':
                    out += "\\\"";
                    break;
                case '<':
                    out += "\\u003C";
                    break;
                case '>':
                    out += "\\u003E";
                    break;
                case '&':
                    out += "\\u0026";
                    break;
                case '=':
                    out += "\\u003D";
                    break;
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
        Decoded d = decodeRune(s.substr(i));
        if (isPrint(d.rune)) {
            out.append(s.substr(i, d.width));
        } else {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(d.rune));
            out += buf;
        }
        i += d.width;
    }
    return out;
}

std::string queryEscape(std::string_view s) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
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

Result<Value> callBuiltin(Builtin b, std::vector<Value>& args, const std::string& calleeName) {
    switch (b) {
        case Builtin::Not:
            return Value::boolean(notValue(args[0]));
        case Builtin::Len:
            return length(args[0]);
        case Builtin::Index:
            return index(args);
        case Builtin::Slice:
            return slice(args);
        case Builtin::Print: {
            std::string s;
            appendPrint(s, args);
            return Value::string(std::move(s));
        }
        case Builtin::Println: {
            std::string s;
            appendPrintln(s, args);
            return Value::string(std::move(s));
        }
        case Builtin::Printf: {
            std::string s;
            appendPrintf(s, args[0].asString(), args.data() + 1, args.size() - 1);
            return Value::string(std::move(s));
        }
        case Builtin::Html:
            return Value::string(htmlEscape(evalArgs(args)));
        case Builtin::Js:
            return Value::string(jsEscape(evalArgs(args)));
        case Builtin::Urlquery:
            return Value::string(queryEscape(evalArgs(args)));
        case Builtin::Call:
            return call(args, calleeName);
        case Builtin::Eq:
        case Builtin::Ne:
        case Builtin::Lt:
        case Builtin::Le:
        case Builtin::Gt:
        case Builtin::Ge:
            return compare(b, args);
        default:
            return Error("unknown built-in");
    }
}

}  // namespace tw::tmpl
