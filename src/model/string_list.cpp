/*
 * Builds, copies, compares and frees the one memory block behind a list. make lays out the header,
 * offsets, optional lines and texts, and the header's accessors find each part again from count
 * and withLines alone, so both sides must change together. Lists without texts share the static
 * kEmpty, which is never written or freed.
 */
#include "model/string_list.h"

#include <cstring>
#include <limits>
#include <new>

namespace tw::model {

const StringList::Block StringList::kEmpty{0, 0};

StringList StringList::WithLines(std::span<const std::string_view> texts, std::span<const uint32_t> lines) {
    Check(lines.empty() || lines.size() == texts.size(), "a list's lines do not match its texts");
    StringList list;
    list.block_ = make(texts, lines);
    return list;
}

StringList::Block* StringList::make(std::span<const std::string_view> texts, std::span<const uint32_t> lines) {
    if (texts.empty()) return emptyBlock();
    size_t textBytes = 0;
    for (auto t : texts) textBytes += t.size() + 1;
    constexpr size_t kMax = std::numeric_limits<uint32_t>::max();
    // Checked before the casts below, which would cut larger sizes to 32 bits.
    Check(texts.size() < kMax && textBytes <= kMax, "a list of texts beyond 4 GiB");

    const auto count = static_cast<uint32_t>(texts.size());
    size_t words = size_t{count} + 1 + (lines.empty() ? 0 : count);
    auto* b = static_cast<Block*>(::operator new(sizeof(Block) + words * sizeof(uint32_t) + textBytes));
    b->count = count;
    b->withLines = lines.empty() ? 0 : 1;
    auto* begins = const_cast<uint32_t*>(beginsOf(b));
    if (!lines.empty()) std::memcpy(begins + count + 1, lines.data(), lines.size_bytes());
    char* out = const_cast<char*>(textsOf(b));
    uint32_t at = 0;
    for (uint32_t i = 0; i < count; ++i) {
        begins[i] = at;
        if (!texts[i].empty()) std::memcpy(out + at, texts[i].data(), texts[i].size());
        at += static_cast<uint32_t>(texts[i].size());
        out[at++] = '\0';
    }
    // One offset more than texts lets operator[] take a length from two neighbours: "ab" and ""
    // give 0, 3, 4, so the lengths are 3-0-1 = 2 and 4-3-1 = 0.
    begins[count] = at;
    return b;
}

size_t StringList::bytesOf(const Block* b) {
    size_t words = size_t{b->count} + 1 + (b->withLines ? b->count : 0);
    return sizeof(Block) + words * sizeof(uint32_t) + beginsOf(b)[b->count];
}

void StringList::release(Block* b) {
    if (b != nullptr && b != &kEmpty) ::operator delete(b);
}

StringList::Block* StringList::copy() const {
    if (block_ == nullptr || block_ == &kEmpty) return block_;
    size_t bytes = bytesOf(block_);
    auto* b = static_cast<Block*>(::operator new(bytes));
    // The block holds offsets, not pointers, so a plain byte copy is valid at its new address.
    std::memcpy(b, block_, bytes);
    return b;
}

StringList& StringList::operator=(const StringList& other) {
    if (this != &other) {
        // Copied before the release, so a failed allocation leaves this list unchanged.
        Block* b = other.copy();
        release(block_);
        block_ = b;
    }
    return *this;
}

bool StringList::operator==(const StringList& other) const {
    if (size() != other.size()) return false;
    for (size_t i = 0; i < size(); ++i)
        if ((*this)[i] != other[i]) return false;
    return true;
}

}  // namespace tw::model
