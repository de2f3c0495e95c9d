#pragma once
// An optional value kept on the heap (or in an arena that outlives it): one
// pointer wide when absent. For large parts of a record that most records
// lack, so that the record stays small; it reads like std::optional and copies
// its value, never shares it.
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/arena.h"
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
        else return value_.get() != nullptr;
    }
    explicit operator bool() const { return has_value(); }
    T& operator*() { return *get(); }
    const T& operator*() const { return *get(); }
    T* operator->() { return get(); }
    const T* operator->() const { return get(); }

    template <typename... Args>
    T& emplace(Args&&... args) {
        if constexpr (kInline) value_ = T(std::forward<Args>(args)...);
        else value_ = Boxed::OnHeap(new T(std::forward<Args>(args)...));
        return *get();
    }
    // As emplace, with the value made in an arena, which must outlive this
    // optional (a copy is made on the heap). The value is destroyed with the
    // optional as ever; its memory goes away with the arena.
    template <typename... Args>
    T& EmplaceIn(Arena& arena, Args&&... args) {
        if constexpr (kInline) return emplace(std::forward<Args>(args)...);
        else {
            void* memory = arena.Allocate(sizeof(T), alignof(T));
            value_ = Boxed::InArena(new (memory) T(std::forward<Args>(args)...));
            return *get();
        }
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

    // Owns a value on the heap, or in an arena: destroyed either way, freed
    // only from the heap. One pointer wide, as the record needs: the lowest
    // bit of the address, which the alignment of T leaves free, marks a value
    // in an arena.
    class Boxed {
    public:
        Boxed() = default;
        static Boxed OnHeap(T* value) { return Boxed(reinterpret_cast<uintptr_t>(value)); }
        static Boxed InArena(T* value) { return Boxed(reinterpret_cast<uintptr_t>(value) | kInArena); }
        Boxed(Boxed&& other) noexcept : bits_(std::exchange(other.bits_, 0)) {}
        Boxed& operator=(Boxed&& other) noexcept {
            if (this != &other) {
                destroy();
                bits_ = std::exchange(other.bits_, 0);
            }
            return *this;
        }
        Boxed(const Boxed&) = delete;
        Boxed& operator=(const Boxed&) = delete;
        ~Boxed() { destroy(); }

        // The address with its mark cleared: a cast from an integer is the point.
        T* get() const { return reinterpret_cast<T*>(bits_ & ~kInArena); }  // NOLINT(performance-no-int-to-ptr)

    private:
        static constexpr uintptr_t kInArena = 1;
        static_assert(alignof(T) > 1, "the lowest bit of the address marks a value in an arena");
        explicit Boxed(uintptr_t bits) : bits_(bits) {}
        void destroy() noexcept {
            T* value = get();
            if (value == nullptr) return;
            if (bits_ & kInArena) value->~T();
            else delete value;
            bits_ = 0;
        }
        uintptr_t bits_ = 0;
    };
    using Storage = std::conditional_t<kInline, T, Boxed>;

    static Storage absent() {
        if constexpr (kInline) return T(AbsentTag{});
        else return Boxed();
    }
    void set(T&& value) {
        if constexpr (kInline) value_ = std::move(value);
        else if (value_.get()) *value_.get() = std::move(value);
        else value_ = Boxed::OnHeap(new T(std::move(value)));
    }
    T* get() const {
        Check(has_value(), "an absent optional value was read");
        if constexpr (kInline) return const_cast<T*>(&value_);
        else return value_.get();
    }

    Storage value_ = absent();
};

}  // namespace tw
