#pragma once
// A bump allocator for one parsed document: nodes, texts and child arrays live
// until the document goes away, so building the tree costs no per-node frees.
// A caller done with everything allocated since a mark can give it back at
// once (Release), and the blocks are used again: a stream of subtrees that are
// each read and dropped costs the memory of one.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tw::yaml {

class Arena {
public:
    struct Mark {
        size_t block = 0;
        size_t used = 0;
    };

    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    // Blocks are owned through pointers: what was allocated stays in place.
    Arena(Arena&&) noexcept = default;
    Arena& operator=(Arena&&) noexcept = default;

    void* Allocate(size_t size, size_t align) {
        size_t offset = (used_ + align - 1) & ~(align - 1);
        if (blocks_.empty() || offset + size > blocks_[current_].size) {
            next(size + align);
            offset = (used_ + align - 1) & ~(align - 1);
        }
        used_ = offset + size;
        return blocks_[current_].data.get() + offset;
    }

    // The arena frees its blocks without running destructors.
    template <typename T>
    T* Make() {
        static_assert(std::is_trivially_destructible_v<T>, "an arena never runs destructors");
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

    Mark Position() const { return {current_, used_}; }
    // Everything allocated since the mark is dropped; its blocks stay for reuse.
    void Release(const Mark& mark) {
        if (blocks_.empty()) return;
        current_ = mark.block;
        used_ = mark.used;
    }

    size_t BytesReserved() const { return reserved_; }

private:
    struct Block {
        std::unique_ptr<char[]> data;
        size_t size;
    };

    // Moves on to the next block, reusing a released one when it is large enough.
    void next(size_t atLeast) {
        size_t at = blocks_.empty() ? 0 : current_ + 1;
        if (at < blocks_.size() && blocks_[at].size >= atLeast) {
            current_ = at;
            used_ = 0;
            return;
        }
        // Blocks double up to 1 MiB; an oversized request gets a block of its own.
        size_t size =
            blocks_.empty() ? size_t{16} * 1024 : std::min<size_t>(blocks_[current_].size * 2, size_t{1} << 20);
        if (size < atLeast) size = atLeast;
        blocks_.insert(blocks_.begin() + static_cast<ptrdiff_t>(at),
                       Block{std::unique_ptr<char[]>(new char[size]), size});
        current_ = at;
        used_ = 0;
        reserved_ += size;
    }

    std::vector<Block> blocks_;
    size_t current_ = 0;
    size_t used_ = 0;
    size_t reserved_ = 0;
};

}  // namespace tw::yaml
