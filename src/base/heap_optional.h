#pragma once
// An optional value kept on the heap: one pointer wide when absent. For large
// parts of a record that most records lack, so that the record stays small;
// it reads like std::optional and copies its value, never shares it.
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/check.h"

namespace tw {

// A type that can stand for its own absence at no cost (a list one pointer
// wide, absent without its block) says so by setting this to true; its
// optional then keeps it in place rather than on the heap. Such a type gives
// HeapOptional a constructor from AbsentTag and isAbsent().
struct AbsentTag {};
template <typename T>
inline constexpr bool kAbsentInline = false;

template <typename T>
class HeapOptional {
public:
    using value_type = T;

    HeapOptional() = default;
    HeapOptional(std::nullopt_t) {}                   // NOLINT(google-explicit-constructor): reads like std::optional
    HeapOptional(T value) { set(std::move(value)); }  // NOLINT(google-explicit-constructor)
    HeapOptional(const std::optional<T>& value) {     // NOLINT(google-explicit-constructor)
        if (value) set(T(*value));
    }
    HeapOptional(std::optional<T>&& value) {  // NOLINT(google-explicit-constructor)
        if (value) set(std::move(*value));
    }
    HeapOptional(const HeapOptional& other) {
        if (other) set(T(*other));
    }
    // As with a moved std::unique_ptr, the moved-from optional is absent.
    HeapOptional(HeapOptional&& other) noexcept : value_(std::move(other.value_)) { other.reset(); }
    HeapOptional& operator=(const HeapOptional& other) {
        if (this != &other) *this = HeapOptional(other);
        return *this;
    }
    HeapOptional& operator=(HeapOptional&& other) noexcept {
        if (this != &other) {
            value_ = std::move(other.value_);
            other.reset();
        }
        return *this;
    }
    HeapOptional& operator=(std::nullopt_t) {
        reset();
        return *this;
    }
    HeapOptional& operator=(T value) {
        set(std::move(value));
        return *this;
    }
    ~HeapOptional() = default;

    bool has_value() const {
        if constexpr (kInline) return !value_.isAbsent();
        else return value_ != nullptr;
    }
    explicit operator bool() const { return has_value(); }
    T& operator*() { return *get(); }
    const T& operator*() const { return *get(); }
    T* operator->() { return get(); }
    const T* operator->() const { return get(); }

    template <typename... Args>
    T& emplace(Args&&... args) {
        if constexpr (kInline) value_ = T(std::forward<Args>(args)...);
        else value_ = std::make_unique<T>(std::forward<Args>(args)...);
        return *get();
    }
    void reset() { value_ = absent(); }

    friend bool operator==(const HeapOptional& a, const HeapOptional& b) {
        if (a.has_value() != b.has_value()) return false;
        return !a || *a == *b;
    }
    friend bool operator==(const HeapOptional& a, std::nullopt_t) { return !a; }
    // Without this, std::optional's own operator would take a HeapOptional for a T.
    friend bool operator==(const HeapOptional& a, const std::optional<T>& b) {
        if (a.has_value() != b.has_value()) return false;
        return !a || *a == *b;
    }

private:
    static constexpr bool kInline = kAbsentInline<T>;
    using Storage = std::conditional_t<kInline, T, std::unique_ptr<T>>;

    static Storage absent() {
        if constexpr (kInline) return T(AbsentTag{});
        else return nullptr;
    }
    void set(T&& value) {
        if constexpr (kInline) value_ = std::move(value);
        else if (value_) *value_ = std::move(value);
        else value_ = std::make_unique<T>(std::move(value));
    }
    T* get() const {
        Check(has_value(), "an absent optional value was read");
        if constexpr (kInline) return const_cast<T*>(&value_);
        else return value_.get();
    }

    Storage value_ = absent();
};

}  // namespace tw
