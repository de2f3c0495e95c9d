#pragma once
// Variable name -> value, ordered by name so that every listing derived from
// it is stable. Kept as one sorted array rather than a tree: a job file holds
// tens of thousands of small maps (variables, conditions, foreach entries),
// and a tree costs an allocation and some 50 bytes of links per variable.
#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::model {

class VariableMap {
public:
    using value_type = std::pair<std::string, std::string>;
    using iterator = std::vector<value_type>::iterator;
    using const_iterator = std::vector<value_type>::const_iterator;

    VariableMap() = default;
    // As with a std::map, the first of two equal names counts.
    VariableMap(std::initializer_list<value_type> items) {
        for (const auto& item : items) emplace(item.first, item.second);
    }

    // From pairs in any order; of two equal names the later counts.
    static VariableMap FromPairs(std::vector<value_type> pairs) {
        std::stable_sort(pairs.begin(), pairs.end(),
                         [](const value_type& a, const value_type& b) { return a.first < b.first; });
        VariableMap map;
        map.items_.reserve(pairs.size());
        for (auto& pair : pairs) {
            if (!map.items_.empty() && map.items_.back().first == pair.first) map.items_.back() = std::move(pair);
            else map.items_.push_back(std::move(pair));
        }
        return map;
    }

    // The value of name, added as empty when it is new.
    std::string& operator[](std::string_view name) { return emplace(name, std::string()).first->second; }

    // Adds name with value unless name is there already.
    template <typename Name, typename Value>
    std::pair<iterator, bool> emplace(Name&& name, Value&& value) {
        auto it = lowerBound(name);
        if (it != items_.end() && it->first == name) return {it, false};
        it = items_.emplace(it, std::string(std::forward<Name>(name)), std::string(std::forward<Value>(value)));
        return {it, true};
    }

    iterator find(std::string_view name) {
        return items_.begin() + (std::as_const(*this).find(name) - items_.cbegin());
    }
    const_iterator find(std::string_view name) const {
        auto it = std::lower_bound(items_.begin(), items_.end(), name, nameBefore);
        return it != items_.end() && it->first == name ? it : items_.end();
    }
    size_t count(std::string_view name) const { return find(name) == end() ? 0 : 1; }
    const std::string& at(std::string_view name) const {
        auto it = find(name);
        if (it == end()) throw std::out_of_range("no variable " + std::string(name));
        return it->second;
    }

    iterator begin() { return items_.begin(); }
    iterator end() { return items_.end(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }
    size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    void clear() { items_.clear(); }
    // The pairs, sorted by name.
    const std::vector<value_type>& Items() const { return items_; }

    bool operator==(const VariableMap& other) const = default;

private:
    static bool nameBefore(const value_type& item, std::string_view name) { return item.first < name; }
    iterator lowerBound(std::string_view name) {
        return std::lower_bound(items_.begin(), items_.end(), name, nameBefore);
    }

    std::vector<value_type> items_;
};

}  // namespace tw::model
