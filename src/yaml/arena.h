#pragma once
// A bump allocator for one parsed document: nodes, texts and child arrays live
// until the document goes away, so building the tree costs no per-node frees.
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace tw::yaml {

class Arena {
public:
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    // Blocks are owned through pointers: what was allocated stays in place.
    Arena(Arena&&) noexcept = default;
    Arena& operator=(Arena&&) noexcept = default;

    void* Allocate(size_t size, size_t align) {
        size_t offset = (used_ + align - 1) & ~(align - 1);
        if (blocks_.empty() || offset + size > capacity_) {
            grow(size + align);
            offset = (used_ + align - 1) & ~(align - 1);
        }
        used_ = offset + size;
        return blocks_.back().get() + offset;
    }

    template <typename T>
    T* Make() {
        return new (Allocate(sizeof(T), alignof(T))) T();
    }

    template <typename T>
    T* Array(size_t n) {
        if (n == 0) return nullptr;
        // T is a pointer for the arrays of children: sizeof(T) is meant.
        return static_cast<T*>(Allocate(sizeof(T) * n, alignof(T)));  // NOLINT(bugprone-sizeof-expression)
    }

    std::string_view Copy(const char* data, size_t size) {
        if (size == 0) return {};
        char* p = static_cast<char*>(Allocate(size, 1));
        std::memcpy(p, data, size);
        return {p, size};
    }

    size_t BytesReserved() const { return reserved_; }

private:
    void grow(size_t atLeast) {
        // Blocks double up to 1 MiB; an oversized request gets a block of its own.
        size_t size = blocks_.empty() ? size_t{16} * 1024 : std::min<size_t>(capacity_ * 2, size_t{1} << 20);
        if (size < atLeast) size = atLeast;
        blocks_.emplace_back(new char[size]);
        capacity_ = size;
        used_ = 0;
        reserved_ += size;
    }

    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t capacity_ = 0;
    size_t used_ = 0;
    size_t reserved_ = 0;
};

}  // namespace tw::yaml
