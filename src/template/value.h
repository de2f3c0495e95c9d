#pragma once
// The values a template works on: nil, booleans, signed 64-bit integers,
// floats, text, lists, text-keyed maps and functions. A Value is small and
// cheap to copy: scalars inline, everything else behind a shared, immutable
// payload. Text is referenced, not copied, so lookups into the data handed to
// Execute cost no allocation; such borrowed data must outlive the execution.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tw::tmpl {

enum class Kind : uint8_t { Invalid, Bool, Int, Float, String, List, Map, Func };

// The declared element type of a list or map: it names the container's type
// and gives the zero value that a missing map entry yields.
enum class ElemType : uint8_t { Any, Bool, Int, Float, String };

// Intrusively counted payload.
class Counted {
public:
    virtual ~Counted() = default;
    void Retain() const { refs_.fetch_add(1, std::memory_order_relaxed); }
    void release() const {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

private:
    mutable std::atomic<uint32_t> refs_{0};
};

class Value;
class ListData;
class MapData;
struct Function;
class FuncData;

class Value {
public:
    Value() noexcept { u_.i = 0; }
    Value(const Value& o) noexcept : kind_(o.kind_), u_(o.u_), owner_(o.owner_) {
        if (owner_) owner_->Retain();
    }
    Value(Value&& o) noexcept : kind_(o.kind_), u_(o.u_), owner_(o.owner_) {
        o.owner_ = nullptr;
        o.kind_ = Kind::Invalid;
    }
    // Safe for self-assignment: the new owner is retained before the old is released.
    Value& operator=(const Value& o) noexcept {  // NOLINT(bugprone-unhandled-self-assignment)
        if (o.owner_) o.owner_->Retain();
        if (owner_) owner_->release();
        kind_ = o.kind_, u_ = o.u_, owner_ = o.owner_;
        return *this;
    }
    Value& operator=(Value&& o) noexcept {
        if (this != &o) {
            if (owner_) owner_->release();
            kind_ = o.kind_, u_ = o.u_, owner_ = o.owner_;
            o.owner_ = nullptr;
            o.kind_ = Kind::Invalid;
        }
        return *this;
    }
    ~Value() {
        // The analyzer does not follow the atomic count, so it takes a copy's
        // release for the last one and the next for a use after free.
        if (owner_) owner_->release();  // NOLINT(clang-analyzer-cplusplus.NewDelete)
    }

    static Value Boolean(bool b) {
        Value v(Kind::Bool);
        v.u_.b = b;
        return v;
    }
    static Value Integer(int64_t i) {
        Value v(Kind::Int);
        v.u_.i = i;
        return v;
    }
    static Value Floating(double f) {
        Value v(Kind::Float);
        v.u_.f = f;
        return v;
    }
    static Value String(std::string s);
    // Refers to s without copying; owner (if any) keeps s alive.
    static Value BorrowedString(const std::string* s, const Counted* owner = nullptr) {
        Value v(Kind::String);
        v.u_.s = s;
        v.setOwner(owner);
        return v;
    }
    static Value EmptyString();
    static Value List(std::vector<Value> items, ElemType elem = ElemType::Any);
    // A map over text values that the caller keeps alive during execution.
    static Value StringMapRef(const std::map<std::string, std::string>& m);
    // The same over pairs sorted by name without repeats, read in place.
    static Value SortedStringPairsRef(const std::vector<std::pair<std::string, std::string>>& pairs);
    static Value StringMap(std::map<std::string, std::string> m);
    static Value ValueMap(std::map<std::string, Value> m, ElemType elem = ElemType::Any);
    static Value Func(Function f);
    static Value Zero(ElemType t);

    Kind GetKind() const { return kind_; }
    bool IsValid() const { return kind_ != Kind::Invalid; }
    bool AsBool() const { return u_.b; }
    int64_t AsInt() const { return u_.i; }
    double AsFloat() const { return u_.f; }
    const std::string& AsString() const { return *u_.s; }
    const ListData& AsList() const { return *u_.l; }
    const MapData& AsMap() const { return *u_.m; }
    const FuncData& AsFunc() const { return *u_.fn; }

    // What keeps the payload alive; nullptr for scalars and borrowed data.
    const Counted* Owner() const { return owner_; }

    // The type as the template language names it ("string", "[]int", ...).
    std::string TypeName() const;

private:
    explicit Value(Kind k) noexcept : kind_(k) { u_.i = 0; }
    void setOwner(const Counted* o) {
        owner_ = o;
        if (o) o->Retain();
    }

    Kind kind_ = Kind::Invalid;
    union {
        bool b;
        int64_t i;
        double f;
        const std::string* s;
        const ListData* l;
        const MapData* m;
        const FuncData* fn;
    } u_;
    const Counted* owner_ = nullptr;
};

const char* ElemTypeName(ElemType t);

class ListData final : public Counted {
public:
    ListData(std::vector<Value> values, ElemType type) : items(std::move(values)), elem(type) {}
    std::vector<Value> items;
    ElemType elem;
};

// Maps are keyed by text and visited in ascending byte order of their keys.
class MapData : public Counted {
public:
    virtual size_t size() const = 0;
    virtual ElemType Elem() const = 0;
    // Sets out to the element of key and returns true, or returns false.
    virtual bool Lookup(const std::string& key, Value& out) const = 0;
    // Visits entries in key order until visit returns false.
    virtual void ForEach(const std::function<bool(const std::string&, const Value&)>& visit) const = 0;
};

// Parameter types of functions; Any takes every value, including nil.
enum class ParamType : uint8_t { Any, Bool, Int, Float, String };
const char* ParamTypeName(ParamType t);

struct Function {
    // With variadic set, the last entry is the type of each remaining argument.
    std::vector<ParamType> params;
    bool variadic = false;
    // The result type's name, for messages and printing the function's type.
    std::string resultType = "interface {}";
    std::function<Result<Value>(std::vector<Value>& args)> call;

    std::string TypeName() const;
};

class FuncData final : public Counted {
public:
    explicit FuncData(Function f) : fn(std::move(f)) {}
    Function fn;
};

using FuncMap = std::map<std::string, Function>;

// Truth as conditions see it: false, 0, nil and empty text, lists and maps are false.
bool IsTrue(const Value& v);

}  // namespace tw::tmpl
