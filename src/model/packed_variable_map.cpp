#include "model/packed_variable_map.h"

#include <algorithm>
#include <stdexcept>

namespace tw::model {

namespace {

// The texts of pairs already sorted by name, each name once: name, value, name...
template <typename Pairs>
StringList textsOf(const Pairs& sortedUnique) {
    std::vector<std::string_view> texts;
    texts.reserve(sortedUnique.size() * 2);
    for (const auto& [name, value] : sortedUnique) {
        texts.push_back(name);
        texts.push_back(value);
    }
    return StringList::WithLines(texts, {});
}

}  // namespace

PackedVariableMap::PackedVariableMap(std::initializer_list<value_type> items) {
    // Backwards, so that the first of two equal names is the one kept.
    *this = FromPairs(std::vector<value_type>(std::rbegin(items), std::rend(items)));
}

PackedVariableMap::PackedVariableMap(const VariableMap& map) : texts_(textsOf(map)) {}

PackedVariableMap PackedVariableMap::FromPairs(std::vector<value_type> pairs) {
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const value_type& a, const value_type& b) { return a.first < b.first; });
    size_t kept = 0;
    for (auto& pair : pairs) {
        if (kept > 0 && pairs[kept - 1].first == pair.first) pairs[kept - 1] = pair;
        else pairs[kept++] = pair;
    }
    pairs.resize(kept);
    PackedVariableMap map;
    map.texts_ = textsOf(pairs);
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
