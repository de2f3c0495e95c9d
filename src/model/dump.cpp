#include "model/dump.h"

#include <algorithm>
#include <cstdio>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/utf8.h"
#include "model/job_fields.h"
#include "yaml/resolve.h"

namespace tw::model {

namespace {

// A value about to be written: the job records are first turned into this
// small tree, so one writer handles indentation for all of them.
// Not std::pair, and the members below defined out of line: clang checks
// the containers' element types as soon as an inline body names them.
struct KeyValue;

struct Value {
    enum Kind { Text, Word, List, Map } kind = Word;
    std::string text;  // Text: any text, quoted as needed; Word: written as is (true, null, ...)
    std::vector<Value> items;
    std::vector<KeyValue> pairs;

    static Value MakeWord(std::string w);
    static Value Str(std::string_view s);
    static Value MakeList();
    static Value MakeMap();
    Value& Add(std::string key, Value v);
};

struct KeyValue {
    std::string key;
    Value value;
};

Value Value::MakeWord(std::string w) { return Value{Word, std::move(w), {}, {}}; }
Value Value::Str(std::string_view s) { return Value{Text, std::string(s), {}, {}}; }
Value Value::MakeList() { return Value{List, {}, {}, {}}; }
Value Value::MakeMap() { return Value{Map, {}, {}, {}}; }

Value& Value::Add(std::string key, Value v) {
    pairs.push_back(KeyValue{std::move(key), std::move(v)});
    return pairs.back().value;
}

// ---- what a text looks like in YAML ----

// Characters a YAML reader takes as they are, line feed aside: printable
// ones, where a tab counts as printable inside a literal block.
bool isPrintable(char32_t c) {
    return c == '\t' || (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xD7FF && c != 0x2028 && c != 0x2029) ||
           (c >= 0xE000 && c <= 0xFFFD && c != 0xFEFF) || (c >= 0x10000 && c <= 0x10FFFF);
}

struct TextShape {
    bool validUtf8 = true;
    bool lineFeed = false;
    bool tab = false;
    bool special = false;  // anything else that only double quotes can carry
};

TextShape shapeOf(std::string_view s) {
    TextShape shape;
    for (size_t i = 0; i < s.size();) {
        char32_t c = 0;
        size_t len = DecodeUtf8(s, i, c);
        if (len == 0) {
            shape.validUtf8 = false;
            ++i;
            continue;
        }
        if (c == '\n') shape.lineFeed = true;
        else if (c == '\t') shape.tab = true;
        else if (!isPrintable(c)) shape.special = true;
        i += len;
    }
    return shape;
}

bool isSpace(char c) { return c == ' '; }

// Whether a plain scalar in block context reads back as exactly this text
// (ignoring what the text would resolve to).
bool plainCarries(std::string_view s) {
    if (s.empty() || isSpace(s.front()) || isSpace(s.back())) return false;
    if (s.substr(0, 3) == "---" || s.substr(0, 3) == "...") return false;
    auto followedBySpace = [&](size_t i) { return i + 1 >= s.size() || s[i + 1] == ' '; };
    switch (s[0]) {
    case '#':
    case ',':
    case '[':
    case ']':
    case '{':
    case '}':
    case '&':
    case '*':
    case '!':
    case '|':
    case '>':
    case '\'':
    case '"':
    case '%':
    case '@':
    case '`': return false;
    case '-':
    case '?':
    case ':':
        if (followedBySpace(0)) return false;
        break;
    default: break;
    }
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == ':' && followedBySpace(i)) return false;
        if (s[i] == '#' && i > 0 && s[i - 1] == ' ') return false;
    }
    return true;
}

// Whether a plain text would read back as something other than this text.
bool readsAsOtherType(std::string_view s) {
    return yaml::ResolvePlain(s) != yaml::ScalarType::Str || yaml::IsBase60(s) || yaml::IsOldBoolWord(s);
}

void doubleQuoted(std::string& out, std::string_view s) {
    out += '"';
    for (size_t i = 0; i < s.size();) {
        char32_t c = 0;
        size_t len = DecodeUtf8(s, i, c);
        if (len == 0) {
            // Not UTF-8: the nearest the text format can hold is the byte's code point.
            char buf[8];
            (void)std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(s[i]));  // fits: 4 characters
            out += buf;
            ++i;
            continue;
        }
        i += len;
        switch (c) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\0': out += "\\0"; continue;
        case '\a': out += "\\a"; continue;
        case '\b': out += "\\b"; continue;
        case '\t': out += "\\t"; continue;
        case '\n': out += "\\n"; continue;
        case '\v': out += "\\v"; continue;
        case '\f': out += "\\f"; continue;
        case '\r': out += "\\r"; continue;
        case 0x1B: out += "\\e"; continue;
        case 0x85: out += "\\N"; continue;
        case 0x2028: out += "\\L"; continue;
        case 0x2029: out += "\\P"; continue;
        default: break;
        }
        if (c != '\t' && isPrintable(c)) {
            AppendUtf8(out, c);
        } else {
            char buf[16];
            // Either fits: a code point has 6 hex digits at most.
            if (c <= 0xFF) (void)std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(c));
            else (void)std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
            out += buf;
        }
    }
    out += '"';
}

void singleQuoted(std::string& out, std::string_view s) {
    out += '\'';
    for (char c : s) {
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
}

// A text on one line: plain, single-quoted or double-quoted.
void inlineScalar(std::string& out, std::string_view s, const TextShape& shape) {
    if (s.empty() || !shape.validUtf8 || shape.special || shape.lineFeed || shape.tab || readsAsOtherType(s)) {
        doubleQuoted(out, s);
    } else if (plainCarries(s)) {
        out += s;
    } else {
        singleQuoted(out, s);
    }
}

bool literalCarries(const TextShape& shape) { return shape.lineFeed && shape.validUtf8 && !shape.special; }

// ---- the writer ----

class YamlWriter {
public:
    static constexpr size_t kMaxImplicitKey = 1000;  // bytes; at least as many as characters

    std::string out;

    // The body of a mapping whose keys stand at column indent; the cursor is
    // already there when onLine is set (a mapping that is a list item).
    void Mapping(const Value& m, int indent, bool onLine) {
        for (const auto& [key, value] : m.pairs) {
            if (!onLine) out.append(indent, ' ');
            onLine = false;
            std::string written;
            inlineScalar(written, key, shapeOf(key));
            if (written.size() > kMaxImplicitKey) {
                // Readers take a key without "?" only up to 1024 characters.
                out += "? " + written + '\n';
                out.append(indent, ' ');
            } else {
                out += written;
            }
            out += ':';
            afterKey(value, indent);
        }
    }

    void List(const Value& l, int indent) {
        for (const auto& item : l.items) {
            out.append(indent, ' ');
            out += "- ";
            listItem(item, indent);
        }
    }

private:
    // Nested collections align to the next multiple of four columns.
    static int nextLevel(int indent) { return (indent + 4) / 4 * 4; }

    void afterKey(const Value& v, int keyIndent) {
        switch (v.kind) {
        case Value::Word: out += ' ' + v.text + '\n'; break;
        case Value::Text:
            out += ' ';
            text(v.text, nextLevel(keyIndent), keyIndent);
            break;
        case Value::List:
            if (v.items.empty()) {
                out += " []\n";
            } else {
                out += '\n';
                List(v, nextLevel(keyIndent));
            }
            break;
        case Value::Map:
            if (v.pairs.empty()) {
                out += " {}\n";
            } else {
                out += '\n';
                Mapping(v, nextLevel(keyIndent), false);
            }
            break;
        }
    }

    // The cursor stands just after "- "; things inside the item align with
    // its first character.
    void listItem(const Value& v, int dash) {
        switch (v.kind) {
        case Value::Word: out += v.text + '\n'; break;
        case Value::Text: text(v.text, dash + 2, dash); break;
        case Value::List:
            if (v.items.empty()) {
                out += "[]\n";
            } else {
                // The first inner item shares the line of the outer dash.
                out += "- ";
                listItem(v.items[0], dash + 2);
                for (size_t i = 1; i < v.items.size(); ++i) {
                    out.append(dash + 2, ' ');
                    out += "- ";
                    listItem(v.items[i], dash + 2);
                }
            }
            break;
        case Value::Map:
            if (v.pairs.empty()) out += "{}\n";
            else Mapping(v, dash + 2, true);
            break;
        }
    }

    // A text value: inline, or a literal block whose lines start at column
    // content; parent is the indentation of the enclosing collection.
    void text(std::string_view s, int content, int parent) {
        TextShape shape = shapeOf(s);
        if (!literalCarries(shape)) {
            inlineScalar(out, s, shape);
            out += '\n';
            return;
        }
        out += '|';
        // Leading spaces or line feeds would hide the indentation: state it.
        if (s.front() == ' ' || s.front() == '\n') out += static_cast<char>('0' + (content - parent));
        if (s.back() != '\n') out += '-';
        else if (s.size() == 1 || s[s.size() - 2] == '\n') out += '+';
        out += '\n';

        std::string_view rest = s;
        if (rest.back() == '\n') rest.remove_suffix(1);
        for (;;) {
            size_t nl = rest.find('\n');
            std::string_view line = rest.substr(0, nl);
            if (!line.empty()) {
                out.append(content, ' ');
                out += line;
            }
            out += '\n';
            if (nl == std::string_view::npos) break;
            rest.remove_prefix(nl + 1);
        }
    }
};

// ---- job records as values ----

std::vector<std::string> sortedKeys(const auto& map) {
    std::vector<std::string> keys;
    keys.reserve(map.size());
    for (const auto& [k, v] : map) keys.emplace_back(k);
    // Byte order first, so any key pair the natural order cannot tell apart
    // comes out the same whatever order the map keeps.
    std::sort(keys.begin(), keys.end());
    std::stable_sort(keys.begin(), keys.end(),
                     [](const std::string& a, const std::string& b) { return NaturalLess(a, b); });
    return keys;
}

Value textList(const Optional<StringList>& list) {
    Value v = Value::MakeList();
    if (list)
        for (const auto& s : *list) v.items.push_back(Value::Str(s));
    return v;
}

Value variableMap(const PackedVariableMap& map) {
    Value v = Value::MakeMap();
    for (const auto& key : sortedKeys(map)) v.Add(key, Value::Str(map.at(key)));
    return v;
}

Value variableMapList(const Optional<std::vector<PackedVariableMap>>& list) {
    Value v = Value::MakeList();
    if (list)
        for (const auto& m : *list) v.items.push_back(variableMap(m));
    return v;
}

Value boolean(bool b) { return Value::MakeWord(b ? "true" : "false"); }

Value shellValue(const Optional<Shell>& shell) {
    if (!shell) return Value::MakeWord("null");
    Value v = Value::MakeMap();
    v.Add("type", Value::Str(shell->Type));
    v.Add("image", Value::Str(shell->Image));
    v.Add("uidGid", Value::Str(shell->UidGid));
    v.Add("bootCommand", textList(shell->BootCommand));
    v.Add("server", Value::Str(shell->Server));
    v.Add("interactive", boolean(shell->Interactive));
    return v;
}

Value argumentsValue(const Optional<ArgumentMap>& arguments) {
    Value v = Value::MakeMap();
    if (!arguments) return v;
    for (const auto& key : sortedKeys(*arguments)) {
        const auto& def = arguments->At(key);
        if (!def) {
            v.Add(key, Value::MakeWord("null"));
            continue;
        }
        Value& d = v.Add(key, Value::MakeMap());
        d.Add("description", Value::Str(def->Description));
        d.Add("default", Value::Str(def->Default));
        d.Add("allowed", textList(def->Allowed));
    }
    return v;
}

Value jobValue(const Job& job);

Value conditionalList(const Optional<std::vector<std::shared_ptr<Conditional>>>& list) {
    Value v = Value::MakeList();
    if (!list) return v;
    for (const auto& c : *list) {
        if (!c) {
            v.items.push_back(Value::MakeWord("null"));
            continue;
        }
        Value item = Value::MakeMap();
        item.Add("if", variableMapList(c->If));
        item.Add("overwrite", c->Overwrite ? jobValue(*c->Overwrite) : Value::MakeWord("null"));
        v.items.push_back(std::move(item));
    }
    return v;
}

Value fieldValue(const Job& job, const JobField& field) {
    auto value = [&job](auto member) {
        const auto& f = job.*member;
        using T = std::remove_cvref_t<decltype(f)>;
        if constexpr (std::is_same_v<T, Optional<Shell>>) return shellValue(f);
        else if constexpr (std::is_same_v<T, Optional<std::vector<PackedVariableMap>>>) return variableMapList(f);
        else if constexpr (std::is_same_v<T, Optional<std::vector<std::shared_ptr<Conditional>>>>)
            return conditionalList(f);
        else if constexpr (std::is_same_v<T, bool>) return boolean(f);
        else if constexpr (std::is_same_v<T, std::string>) return Value::Str(f);
        else if constexpr (std::is_same_v<T, Optional<StringList>>) return textList(f);
        else if constexpr (std::is_same_v<T, Optional<PackedVariableMap>>)
            return f ? variableMap(*f) : Value::MakeMap();
        else {
            static_assert(std::is_same_v<T, Optional<ArgumentMap>>);
            return argumentsValue(f);
        }
    };
    return std::visit(value, field.member);
}

// Every field, also an empty one, in field order.
Value jobValue(const Job& job) {
    Value v = Value::MakeMap();
    for (const auto& field : kJobFields) v.Add(std::string(field.key), fieldValue(job, field));
    return v;
}

}  // namespace

std::string DumpJobs(const JobMap& jobs) {
    if (jobs.empty()) return "{}\n";
    Value root = Value::MakeMap();
    for (const auto& name : sortedKeys(jobs)) root.Add(name, jobValue(jobs.at(name)));
    YamlWriter w;
    w.Mapping(root, 0, false);
    return std::move(w.out);
}

}  // namespace tw::model
