#include "template/value.h"

namespace tw::tmpl {

namespace {

class StringBox final : public Counted {
public:
    explicit StringBox(std::string s) : text(std::move(s)) {}
    std::string text;
};

const std::string& emptyText() {
    static const std::string empty;
    return empty;
}

// A map of text over a std::map that either belongs to it or to the caller.
class StringMapData final : public MapData {
public:
    explicit StringMapData(const std::map<std::string, std::string>* ref) : m_(ref) {}
    explicit StringMapData(std::map<std::string, std::string> own) : own_(std::move(own)), m_(&own_) {}
    size_t size() const override { return m_->size(); }
    ElemType elem() const override { return ElemType::String; }
    bool lookup(const std::string& key, Value& out) const override {
        auto it = m_->find(key);
        if (it == m_->end()) return false;
        out = Value::borrowedString(&it->second, owner());
        return true;
    }
    void forEach(const std::function<bool(const std::string&, const Value&)>& visit) const override {
        for (const auto& [k, v] : *m_)
            if (!visit(k, Value::borrowedString(&v, owner()))) return;
    }

private:
    // Borrowed maps are guaranteed by the caller; only owned ones need pinning.
    const Counted* owner() const { return m_ == &own_ ? this : nullptr; }
    std::map<std::string, std::string> own_;
    const std::map<std::string, std::string>* m_;
};

class ValueMapData final : public MapData {
public:
    ValueMapData(std::map<std::string, Value> m, ElemType elem) : m_(std::move(m)), elem_(elem) {}
    size_t size() const override { return m_.size(); }
    ElemType elem() const override { return elem_; }
    bool lookup(const std::string& key, Value& out) const override {
        auto it = m_.find(key);
        if (it == m_.end()) return false;
        out = it->second;
        return true;
    }
    void forEach(const std::function<bool(const std::string&, const Value&)>& visit) const override {
        for (const auto& [k, v] : m_)
            if (!visit(k, v)) return;
    }

private:
    std::map<std::string, Value> m_;
    ElemType elem_;
};

}  // namespace

Value Value::string(std::string s) {
    auto* box = new StringBox(std::move(s));
    return borrowedString(&box->text, box);
}

Value Value::emptyString() { return borrowedString(&emptyText()); }

Value Value::list(std::vector<Value> items, ElemType elem) {
    auto* d = new ListData(std::move(items), elem);
    Value v(Kind::List);
    v.u_.l = d;
    v.setOwner(d);
    return v;
}

Value Value::stringMapRef(const std::map<std::string, std::string>& m) {
    auto* d = new StringMapData(&m);
    Value v(Kind::Map);
    v.u_.m = d;
    v.setOwner(d);
    return v;
}

Value Value::stringMap(std::map<std::string, std::string> m) {
    auto* d = new StringMapData(std::move(m));
    Value v(Kind::Map);
    v.u_.m = d;
    v.setOwner(d);
    return v;
}

Value Value::valueMap(std::map<std::string, Value> m, ElemType elem) {
    auto* d = new ValueMapData(std::move(m), elem);
    Value v(Kind::Map);
    v.u_.m = d;
    v.setOwner(d);
    return v;
}

Value Value::function(Function f) {
    auto* d = new FuncData(std::move(f));
    Value v(Kind::Func);
    v.u_.fn = d;
    v.setOwner(d);
    return v;
}

Value Value::zero(ElemType t) {
    switch (t) {
        case ElemType::Bool:
            return boolean(false);
        case ElemType::Int:
            return integer(0);
        case ElemType::Float:
            return floating(0);
        case ElemType::String:
            return emptyString();
        case ElemType::Any:
            break;
    }
    return Value();
}

const char* elemTypeName(ElemType t) {
    switch (t) {
        case ElemType::Bool:
            return "bool";
        case ElemType::Int:
            return "int";
        case ElemType::Float:
            return "float64";
        case ElemType::String:
            return "string";
        case ElemType::Any:
            break;
    }
    return "interface {}";
}

const char* paramTypeName(ParamType t) {
    switch (t) {
        case ParamType::Bool:
            return "bool";
        case ParamType::Int:
            return "int";
        case ParamType::Float:
            return "float64";
        case ParamType::String:
            return "string";
        case ParamType::Any:
            break;
    }
    return "interface {}";
}

std::string Function::typeName() const {
    std::string s = "func(";
    for (size_t i = 0; i < params.size(); i++) {
        if (i) s += ", ";
        if (variadic && i + 1 == params.size()) s += "...";
        s += paramTypeName(params[i]);
    }
    s += ")";
    if (!resultType.empty()) s += " " + resultType;
    return s;
}

std::string Value::typeName() const {
    switch (kind_) {
        case Kind::Invalid:
            return "<nil>";
        case Kind::Bool:
            return "bool";
        case Kind::Int:
            return "int";
        case Kind::Float:
            return "float64";
        case Kind::String:
            return "string";
        case Kind::List:
            return std::string("[]") + elemTypeName(u_.l->elem);
        case Kind::Map:
            return std::string("map[string]") + elemTypeName(u_.m->elem());
        case Kind::Func:
            return u_.fn->fn.typeName();
    }
    return "<nil>";
}

bool isTrue(const Value& v) {
    switch (v.kind()) {
        case Kind::Invalid:
            return false;
        case Kind::Bool:
            return v.asBool();
        case Kind::Int:
            return v.asInt() != 0;
        case Kind::Float:
            return v.asFloat() != 0;
        case Kind::String:
            return !v.asString().empty();
        case Kind::List:
            return !v.asList().items.empty();
        case Kind::Map:
            return v.asMap().size() != 0;
        case Kind::Func:
            return true;
    }
    return false;
}

}  // namespace tw::tmpl
