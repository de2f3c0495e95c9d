#pragma once
// A list of texts kept in one allocation: a job file holds tens of thousands
// of short lists (script entries, job names, boot commands), and a vector of
// strings costs an allocation for the vector, one for each long text and a
// string object of 32 bytes for each text. A list never changes once made;
// it is replaced whole.
//
// Script lists also keep the line of each entry in the job file, so that the
// lines travel with the entries when an overwrite copies them.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/heap_optional.h"

namespace tw::model {

class StringList {
public:
    class iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;

        iterator() = default;
        std::string_view operator*() const { return (*list_)[at_]; }
        std::string_view operator[](difference_type n) const { return (*list_)[at_ + static_cast<size_t>(n)]; }
        iterator& operator++() { return ++at_, *this; }
        iterator operator++(int) { return {list_, at_++}; }
        iterator& operator--() { return --at_, *this; }
        iterator operator--(int) { return {list_, at_--}; }
        iterator& operator+=(difference_type n) { return at_ += static_cast<size_t>(n), *this; }
        iterator& operator-=(difference_type n) { return at_ -= static_cast<size_t>(n), *this; }
        friend iterator operator+(iterator it, difference_type n) { return it += n; }
        friend iterator operator+(difference_type n, iterator it) { return it += n; }
        friend iterator operator-(iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const iterator& a, const iterator& b) {
            return static_cast<difference_type>(a.at_) - static_cast<difference_type>(b.at_);
        }
        friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }
        friend auto operator<=>(const iterator& a, const iterator& b) { return a.at_ <=> b.at_; }

    private:
        friend class StringList;
        iterator(const StringList* list, size_t at) : list_(list), at_(at) {}
        const StringList* list_ = nullptr;
        size_t at_ = 0;
    };
    using value_type = std::string_view;
    using const_iterator = iterator;
    using size_type = size_t;

    StringList() noexcept = default;
    StringList(std::initializer_list<std::string_view> texts) : StringList(texts.begin(), texts.end()) {}
    // From any range of texts (strings, views, C strings).
    template <typename It>
    StringList(It first, It last) {
        std::vector<std::string_view> texts(first, last);
        block_ = make(texts, {});
    }
    // Texts with the line of each in the job file; lines is as long as texts,
    // or empty when the lines are not known.
    static StringList WithLines(std::span<const std::string_view> texts, std::span<const uint32_t> lines);

    StringList(const StringList& other) : block_(other.copy()) {}
    StringList(StringList&& other) noexcept : block_(std::exchange(other.block_, emptyBlock())) {}
    StringList& operator=(const StringList& other);
    StringList& operator=(StringList&& other) noexcept {
        if (this != &other) {
            release(block_);
            block_ = std::exchange(other.block_, emptyBlock());
        }
        return *this;
    }
    ~StringList() { release(block_); }

    size_t size() const { return block_->count; }
    bool empty() const { return size() == 0; }
    // Each text is followed by a NUL, so data() of one is a C string.
    std::string_view operator[](size_t i) const {
        const uint32_t* begins = beginsOf(block_);
        return {textsOf(block_) + begins[i], size_t{begins[i + 1]} - begins[i] - 1};
    }
    std::string_view front() const { return (*this)[0]; }
    std::string_view back() const { return (*this)[size() - 1]; }
    iterator begin() const { return {this, 0}; }
    iterator end() const { return {this, size()}; }

    // The line of each text in the job file; empty for a list made in code.
    std::span<const uint32_t> Lines() const {
        if (!block_->withLines) return {};
        return {beginsOf(block_) + size() + 1, size()};
    }

    // Compares the texts; where they came from is not part of the value.
    bool operator==(const StringList& other) const;

private:
    // An optional list keeps its absence as a list without a block.
    template <typename>
    friend class tw::HeapOptional;
    friend class PackedVariableMap;
    explicit StringList(AbsentTag) noexcept : block_(nullptr) {}
    bool isAbsent() const { return block_ == nullptr; }

    // count, withLines, uint32 begins[count + 1], uint32 lines[count] when
    // withLines, then the texts, each ended by a NUL.
    struct Block {
        uint32_t count;
        uint32_t withLines;
    };
    static const Block kEmpty;
    static Block* emptyBlock() { return const_cast<Block*>(&kEmpty); }
    static const uint32_t* beginsOf(const Block* b) { return reinterpret_cast<const uint32_t*>(b + 1); }
    static const char* textsOf(const Block* b) {
        return reinterpret_cast<const char*>(beginsOf(b) + b->count + 1 + (b->withLines ? b->count : 0));
    }
    static size_t bytesOf(const Block* b);
    static Block* make(std::span<const std::string_view> texts, std::span<const uint32_t> lines);
    static void release(Block* b);
    Block* copy() const;

    Block* block_ = emptyBlock();
};

}  // namespace tw::model

namespace tw {
template <>
inline constexpr bool kAbsentInline<model::StringList> = true;
}  // namespace tw
