#include "model/packed_variable_map.h"

#include <algorithm>
#include <array>
#include <span>
#include <stdexcept>

namespace tw::model {

namespace {

// The texts of pairs already sorted by name, each name once: name, value, name...
template <typename Pairs>
StringList textsOf(const Pairs& sortedUnique) {
    // Most maps hold a few pairs: their texts are gathered without an allocation.
    constexpr size_t kInline = 32;
    std::array<std::string_view, kInline> inlineTexts;
    std::vector<std::string_view> heapTexts;
    const size_t count = sortedUnique.size() * 2;
    std::span<std::string_view> texts(inlineTexts.data(), std::min(count, kInline));
    if (count > kInline) {
        heapTexts.resize(count);
        texts = heapTexts;
    }
    size_t at = 0;
    for (const auto& [name, value] : sortedUnique) {
        texts[at++] = name;
        texts[at++] = value;
    }
    return StringList::WithLines(texts, {});
}

// Sorts by name, keeping the order of equal names. A map of a job file holds a
// handful of pairs, which an insertion sort orders without the buffer that
// std::stable_sort takes.
void sortByName(std::span<PackedVariableMap::value_type> pairs) {
    auto byName = [](const PackedVariableMap::value_type& a, const PackedVariableMap::value_type& b) {
        return a.first < b.first;
    };
    constexpr size_t kInsertionSorted = 16;
    if (pairs.size() > kInsertionSorted) return std::stable_sort(pairs.begin(), pairs.end(), byName);
    for (size_t i = 1; i < pairs.size(); ++i) {
        const PackedVariableMap::value_type pair = pairs[i];
        size_t j = i;
        for (; j > 0 && byName(pair, pairs[j - 1]); --j) pairs[j] = pairs[j - 1];
        pairs[j] = pair;
    }
}

}  // namespace

PackedVariableMap::PackedVariableMap(std::initializer_list<value_type> items) {
    // Backwards, so that the first of two equal names is the one kept.
    *this = FromPairs(std::vector<value_type>(std::rbegin(items), std::rend(items)));
}

PackedVariableMap::PackedVariableMap(const VariableMap& map) : texts_(textsOf(map)) {}

PackedVariableMap PackedVariableMap::FromPairs(std::span<value_type> pairs) {
    sortByName(pairs);
    size_t kept = 0;
    for (auto& pair : pairs) {
        if (kept > 0 && pairs[kept - 1].first == pair.first) pairs[kept - 1] = pair;
        else pairs[kept++] = pair;
    }
    PackedVariableMap map;
    map.texts_ = textsOf(pairs.first(kept));
    return map;
}

PackedVariableMap::iterator PackedVariableMap::find(std::string_view name) const {
    size_t low = 0, high = size();
    while (low < high) {
        size_t mid = low + (high - low) / 2;
        if (texts_[2 * mid] < name) low = mid + 1;
        else high = mid;
    }
    return low < size() && texts_[2 * low] == name ? iterator(&texts_, 2 * low) : end();
}

std::string_view PackedVariableMap::at(std::string_view name) const {
    auto it = find(name);
    if (it == end()) throw std::out_of_range("no variable " + std::string(name));
    return (*it).second;
}

void PackedVariableMap::Set(std::string_view name, std::string_view value) {
    // The views point into this map's block until the new one is made.
    std::vector<value_type> pairs(begin(), end());
    pairs.emplace_back(name, value);
    *this = FromPairs(std::move(pairs));
}

}  // namespace tw::model
