#pragma once
// Variable name -> value as a job record keeps it: the names and values of a
// map in one allocation, ordered by name. A job file holds tens of thousands
// of small maps (variables, conditions, foreach entries) that are read and
// seldom changed; a change makes the map anew. The engine's own variables,
// changed as it runs, are a VariableMap.
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/string_list.h"
#include "model/variable_map.h"

namespace tw::model {

class PackedVariableMap {
public:
    using value_type = std::pair<std::string_view, std::string_view>;

    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = PackedVariableMap::value_type;
        using difference_type = std::ptrdiff_t;
        using reference = value_type;
        // it->first reads as with a map of strings.
        struct pointer {
            value_type pair;
            const value_type* operator->() const { return &pair; }
        };

        iterator() = default;
        value_type operator*() const { return {(*texts_)[at_], (*texts_)[at_ + 1]}; }
        pointer operator->() const { return {**this}; }
        iterator& operator++() { return at_ += 2, *this; }
        iterator operator++(int) {
            iterator old = *this;
            at_ += 2;
            return old;
        }
        friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }

    private:
        friend class PackedVariableMap;
        iterator(const StringList* texts, size_t at) : texts_(texts), at_(at) {}
        const StringList* texts_ = nullptr;
        size_t at_ = 0;
    };
    using const_iterator = iterator;

    PackedVariableMap() = default;
    // As with a std::map, the first of two equal names counts.
    PackedVariableMap(std::initializer_list<value_type> items);
    // The same names and values as a map the engine keeps.
    explicit PackedVariableMap(const VariableMap& map);
    // From pairs in any order; of two equal names the later counts. The
    // views need only last for the call.
    static PackedVariableMap FromPairs(std::vector<value_type> pairs) { return FromPairs(std::span(pairs)); }
    // As above, sorting the caller's pairs in place: a decoder reuses one
    // array for every map it reads.
    static PackedVariableMap FromPairs(std::span<value_type> pairs);

    size_t size() const { return texts_.size() / 2; }
    bool empty() const { return texts_.empty(); }
    iterator begin() const { return {&texts_, 0}; }
    iterator end() const { return {&texts_, texts_.size()}; }
    iterator find(std::string_view name) const;
    size_t count(std::string_view name) const { return find(name) == end() ? 0 : 1; }
    // The value of name; name must be there.
    std::string_view at(std::string_view name) const;

    // Sets name to value, adding it when it is new. Makes the map anew: for
    // the few changes a run makes to a job's variables.
    void Set(std::string_view name, std::string_view value);

    bool operator==(const PackedVariableMap& other) const = default;

private:
    // An optional map keeps its absence as a map without texts.
    template <typename>
    friend class tw::HeapOptional;
    explicit PackedVariableMap(AbsentTag) noexcept : texts_(AbsentTag{}) {}
    bool isAbsent() const { return texts_.isAbsent(); }

    // name, value, name, value... by name.
    StringList texts_;
};

}  // namespace tw::model

namespace tw {
template <>
inline constexpr bool kAbsentInline<model::PackedVariableMap> = true;
}  // namespace tw
