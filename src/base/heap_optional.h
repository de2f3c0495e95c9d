#pragma once
// An optional value kept on the heap: one pointer wide when absent. For large
// parts of a record that most records lack, so that the record stays small;
// it reads like std::optional and copies its value, never shares it.
#include <memory>
#include <optional>
#include <utility>

#include "base/check.h"

namespace tw {

template <typename T>
class HeapOptional {
public:
    using value_type = T;

    HeapOptional() = default;
    HeapOptional(std::nullopt_t) {}  // NOLINT(google-explicit-constructor): reads like std::optional
    HeapOptional(T value)            // NOLINT(google-explicit-constructor)
        : value_(std::make_unique<T>(std::move(value))) {}
    HeapOptional(const std::optional<T>& value)  // NOLINT(google-explicit-constructor)
        : value_(value ? std::make_unique<T>(*value) : nullptr) {}
    HeapOptional(std::optional<T>&& value)  // NOLINT(google-explicit-constructor)
        : value_(value ? std::make_unique<T>(std::move(*value)) : nullptr) {}
    HeapOptional(const HeapOptional& other) : value_(other ? std::make_unique<T>(*other) : nullptr) {}
    HeapOptional(HeapOptional&&) noexcept = default;
    HeapOptional& operator=(const HeapOptional& other) {
        if (this != &other) value_ = other ? std::make_unique<T>(*other) : nullptr;
        return *this;
    }
    HeapOptional& operator=(HeapOptional&&) noexcept = default;
    HeapOptional& operator=(std::nullopt_t) {
        value_.reset();
        return *this;
    }
    HeapOptional& operator=(T value) {
        if (value_) *value_ = std::move(value);
        else value_ = std::make_unique<T>(std::move(value));
        return *this;
    }
    ~HeapOptional() = default;

    bool has_value() const { return value_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    T& operator*() { return *get(); }
    const T& operator*() const { return *get(); }
    T* operator->() { return get(); }
    const T* operator->() const { return get(); }

    template <typename... Args>
    T& emplace(Args&&... args) {
        value_ = std::make_unique<T>(std::forward<Args>(args)...);
        return *value_;
    }
    void reset() { value_.reset(); }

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
    T* get() const {
        Check(value_ != nullptr, "an absent optional value was read");
        return value_.get();
    }

    std::unique_ptr<T> value_;
};

// A type that can stand for its own absence at no cost (a list that is one
// pointer wide, absent without its block) says so here; its optional then
// keeps it inline rather than on the heap. Such a type gives HeapOptional a
// constructor from AbsentTag and isAbsent().
struct AbsentTag {};
template <typename T>
inline constexpr bool kAbsentInline = false;

template <typename T>
requires kAbsentInline<T>
class HeapOptional<T> {
public:
    using value_type = T;

    HeapOptional() = default;
    HeapOptional(const HeapOptional&) = default;
    // As in the general form, the moved-from optional is absent.
    HeapOptional(HeapOptional&& other) noexcept : value_(std::move(other.value_)) { other.reset(); }
    HeapOptional& operator=(const HeapOptional&) = default;
    HeapOptional& operator=(HeapOptional&& other) noexcept {
        if (this != &other) {
            value_ = std::move(other.value_);
            other.reset();
        }
        return *this;
    }
    ~HeapOptional() = default;
    HeapOptional(std::nullopt_t) {}                      // NOLINT(google-explicit-constructor)
    HeapOptional(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
    HeapOptional(const std::optional<T>& value) {        // NOLINT(google-explicit-constructor)
        if (value) value_ = *value;
    }
    HeapOptional(std::optional<T>&& value) {  // NOLINT(google-explicit-constructor)
        if (value) value_ = std::move(*value);
    }
    HeapOptional& operator=(std::nullopt_t) {
        reset();
        return *this;
    }
    HeapOptional& operator=(T value) {
        value_ = std::move(value);
        return *this;
    }

    bool has_value() const { return !value_.isAbsent(); }
    explicit operator bool() const { return has_value(); }
    T& operator*() { return *get(); }
    const T& operator*() const { return *get(); }
    T* operator->() { return get(); }
    const T* operator->() const { return get(); }

    template <typename... Args>
    T& emplace(Args&&... args) {
        value_ = T(std::forward<Args>(args)...);
        return value_;
    }
    void reset() { value_ = T(AbsentTag{}); }

    friend bool operator==(const HeapOptional& a, const HeapOptional& b) {
        if (a.has_value() != b.has_value()) return false;
        return !a || *a == *b;
    }
    friend bool operator==(const HeapOptional& a, std::nullopt_t) { return !a; }
    friend bool operator==(const HeapOptional& a, const std::optional<T>& b) {
        if (a.has_value() != b.has_value()) return false;
        return !a || *a == *b;
    }

private:
    T* get() const {
        Check(has_value(), "an absent optional value was read");
        return const_cast<T*>(&value_);
    }

    T value_{AbsentTag{}};
};

}  // namespace tw
