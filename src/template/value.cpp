/*
 * Builds the values that templates work on and answers questions about their type and truth.
 * Strings are referred to by pointer, and lists, maps and functions by a heap object that the
 * Value also records as its owner. Maps go through the MapData interface, so a caller's map,
 * sorted pairs and an owned map look alike to a reader. Where data is borrowed, the caller has to
 * keep it alive.
 */
#include "template/value.h"

#include <algorithm>

namespace tw::tmpl {

namespace {

// Puts text under a counted owner, so that a Value can point at the text and hold on to the box.
class StringBox final : public Counted {
public:
    explicit StringBox(std::string s) : text(std::move(s)) {}
    std::string text;
};

// The string lives until program exit, which is why EmptyString needs no owner.
const std::string& emptyText() {
    static const std::string empty;
    return empty;
}

using TextMap = std::map<std::string, std::string>;
using SortedTextPairs = std::vector<std::pair<std::string, std::string>>;

TextMap::const_iterator findText(const TextMap& m, const std::string& key) { return m.find(key); }
// Binary search, so the pairs must be sorted by key in std::string order. With keys a and c, a
// search for b stops at c, finds the keys differ and reports the end; for duplicate keys the first
// is found.
SortedTextPairs::const_iterator findText(const SortedTextPairs& pairs, const std::string& key) {
    auto it = std::lower_bound(pairs.begin(), pairs.end(), key,
                               [](const auto& pair, const std::string& k) { return pair.first < k; });
    return it != pairs.end() && it->first == key ? it : pairs.end();
}

// A map of text over a std::map or sorted pairs that either belongs to it or to the caller.
template <typename Map>
class StringMapData final : public MapData {
public:
    // own_ stays empty, and the caller's map must outlive this object and the strings handed out
    // from it.
    explicit StringMapData(const Map* ref) : m_(ref) {}
    // own_ is declared before m_ and so is filled first. As m_ then points into this object,
    // copying or moving the object would leave the pointer on the old one.
    explicit StringMapData(Map own) : own_(std::move(own)), m_(&own_) {}
    size_t size() const override { return m_->size(); }
    ElemType Elem() const override { return ElemType::String; }
    bool Lookup(const std::string& key, Value& out) const override {
        auto it = findText(*m_, key);
        if (it == m_->end()) return false;
        // Points at the stored text instead of copying it. On a miss, out is left as it was.
        out = Value::BorrowedString(&it->second, owner());
        return true;
    }
    void ForEach(const std::function<bool(const std::string&, const Value&)>& visit) const override {
        // A false return from visit ends the walk early.
        for (const auto& [k, v] : *m_)
            if (!visit(k, Value::BorrowedString(&v, owner()))) return;
    }

private:
    // Borrowed maps are guaranteed by the caller; only owned ones need pinning.
    const Counted* owner() const { return m_ == &own_ ? this : nullptr; }
    Map own_;
    const Map* m_;
};

class ValueMapData final : public MapData {
public:
    // elem is taken as given; the entries are not compared with it.
    ValueMapData(std::map<std::string, Value> m, ElemType elem) : m_(std::move(m)), elem_(elem) {}
    size_t size() const override { return m_.size(); }
    ElemType Elem() const override { return elem_; }
    bool Lookup(const std::string& key, Value& out) const override {
        auto it = m_.find(key);
        if (it == m_.end()) return false;
        out = it->second;
        return true;
    }
    void ForEach(const std::function<bool(const std::string&, const Value&)>& visit) const override {
        for (const auto& [k, v] : m_)
            if (!visit(k, v)) return;
    }

private:
    std::map<std::string, Value> m_;
    ElemType elem_;
};

}  // namespace

// The Value points into the box and names the box as owner, so the text lasts as long as something
// holds the box.
Value Value::String(std::string s) {
    auto* box = new StringBox(std::move(s));
    return BorrowedString(&box->text, box);
}

Value Value::EmptyString() { return BorrowedString(&emptyText()); }

Value Value::List(std::vector<Value> items, ElemType elem) {
    auto* d = new ListData(std::move(items), elem);
    Value v(Kind::List);
    v.u_.l = d;
    v.setOwner(d);
    return v;
}

// Only the small wrapper is owned by the Value. The map itself is borrowed and must outlive the
// Value and the strings read from it.
Value Value::StringMapRef(const std::map<std::string, std::string>& m) {
    auto* d = new StringMapData<TextMap>(&m);
    Value v(Kind::Map);
    v.u_.m = d;
    v.setOwner(d);
    return v;
}

// Borrows like StringMapRef, and also relies on the pairs being sorted by key; the order is not
// checked.
Value Value::SortedStringPairsRef(const std::vector<std::pair<std::string, std::string>>& pairs) {
    auto* d = new StringMapData<SortedTextPairs>(&pairs);
    Value v(Kind::Map);
    v.u_.m = d;
    v.setOwner(d);
    return v;
}

// Takes the map over, so strings looked up in it name the wrapper as their owner and stay valid
// without the caller's help.
Value Value::StringMap(std::map<std::string, std::string> m) {
    auto* d = new StringMapData<TextMap>(std::move(m));
    Value v(Kind::Map);
    v.u_.m = d;
    v.setOwner(d);
    return v;
}

Value Value::ValueMap(std::map<std::string, Value> m, ElemType elem) {
    auto* d = new ValueMapData(std::move(m), elem);
    Value v(Kind::Map);
    v.u_.m = d;
    v.setOwner(d);
    return v;
}

Value Value::Func(Function f) {
    auto* d = new FuncData(std::move(f));
    Value v(Kind::Func);
    v.u_.fn = d;
    v.setOwner(d);
    return v;
}

// Any has no zero of its own and yields a default-constructed Value.
Value Value::Zero(ElemType t) {
    switch (t) {
    case ElemType::Bool: return Boolean(false);
    case ElemType::Int: return Integer(0);
    case ElemType::Float: return Floating(0);
    case ElemType::String: return EmptyString();
    case ElemType::Any: break;
    }
    return Value();
}

const char* ElemTypeName(ElemType t) {
    switch (t) {
    case ElemType::Bool: return "bool";
    case ElemType::Int: return "int";
    case ElemType::Float: return "float64";
    case ElemType::String: return "string";
    case ElemType::Any: break;
    }
    return "interface {}";
}

const char* ParamTypeName(ParamType t) {
    switch (t) {
    case ParamType::Bool: return "bool";
    case ParamType::Int: return "int";
    case ParamType::Float: return "float64";
    case ParamType::String: return "string";
    case ParamType::Any: break;
    }
    return "interface {}";
}

std::string Function::TypeName() const {
    std::string s = "func(";
    for (size_t i = 0; i < params.size(); i++) {
        if (i) s += ", ";
        if (variadic && i + 1 == params.size()) s += "...";
        s += ParamTypeName(params[i]);
    }
    s += ")";
    if (!resultType.empty()) s += " " + resultType;
    return s;
}

// Names follow Go's spelling. For lists and maps the element type comes from the container, so an
// empty one still has a full name.
std::string Value::TypeName() const {
    switch (kind_) {
    case Kind::Invalid: return "<nil>";
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Float: return "float64";
    case Kind::String: return "string";
    case Kind::List: return std::string("[]") + ElemTypeName(u_.l->elem);
    case Kind::Map: return std::string("map[string]") + ElemTypeName(u_.m->Elem());
    case Kind::Func: return u_.fn->fn.TypeName();
    }
    return "<nil>";
}

// Zero numbers and empty strings, lists and maps are false. A function is true without being
// called, and a NaN is true because it compares unequal to zero.
bool IsTrue(const Value& v) {
    switch (v.GetKind()) {
    case Kind::Invalid: return false;
    case Kind::Bool: return v.AsBool();
    case Kind::Int: return v.AsInt() != 0;
    case Kind::Float: return v.AsFloat() != 0;
    case Kind::String: return !v.AsString().empty();
    case Kind::List: return !v.AsList().items.empty();
    case Kind::Map: return v.AsMap().size() != 0;
    case Kind::Func: return true;
    }
    return false;
}

}  // namespace tw::tmpl
