// Variables are kept sorted in one array; it must behave as the ordered map it replaced,
// and a job's packed map as the engine's.
#include "model/variable_map.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "model/job.h"
#include "model/packed_variable_map.h"

namespace tw::model {
namespace {

using testing::ElementsAre;
using testing::Pair;

TEST(VariableMap, KeepsNamesSortedAndUnique) {
    VariableMap m;
    m["b"] = "2";
    m["a"] = "1";
    m["c"] = "3";
    m["b"] = "two";
    EXPECT_TRUE(m.emplace("a", "ignored").second == false);
    EXPECT_THAT(m, ElementsAre(Pair("a", "1"), Pair("b", "two"), Pair("c", "3")));
    EXPECT_EQ(m.at("c"), "3");
    EXPECT_THROW(static_cast<void>(m.at("d")), std::out_of_range);
    EXPECT_EQ(m.count("d"), 0u);
}

TEST(VariableMap, RepeatedNamesKeepWhatAStdMapWouldKeep) {
    // A list of pairs (a mapping, an environment) is read in order: the later one counts.
    auto fromPairs = VariableMap::FromPairs({{"PATH", "/bin"}, {"A", "x"}, {"PATH", "/usr/bin"}, {"", "empty"}});
    EXPECT_THAT(fromPairs, ElementsAre(Pair("", "empty"), Pair("A", "x"), Pair("PATH", "/usr/bin")));
    // A braced list keeps the first, as std::map's does.
    VariableMap braced{{"K", "first"}, {"K", "second"}};
    EXPECT_THAT(braced, ElementsAre(Pair("K", "first")));
    EXPECT_EQ(fromPairs, VariableMap({{"PATH", "/usr/bin"}, {"A", "x"}, {"", "empty"}}));
}

TEST(PackedVariableMap, ReadsAsTheEngineMapDoes) {
    auto pairs = PackedVariableMap::FromPairs({{"PATH", "/bin"}, {"A", "x"}, {"PATH", "/usr/bin"}, {"", "empty"}});
    EXPECT_THAT(pairs, ElementsAre(Pair("", "empty"), Pair("A", "x"), Pair("PATH", "/usr/bin")));
    EXPECT_EQ(pairs, PackedVariableMap(VariableMap::FromPairs({{"A", "x"}, {"PATH", "/usr/bin"}, {"", "empty"}})));
    PackedVariableMap braced{{"K", "first"}, {"K", "second"}, {"B", ""}};
    EXPECT_THAT(braced, ElementsAre(Pair("B", ""), Pair("K", "first")));
    EXPECT_EQ(braced.at("K"), "first");
    EXPECT_EQ(braced.find("B")->second, "");
    EXPECT_EQ(braced.count("C"), 0u);
    EXPECT_THROW(static_cast<void>(braced.at("C")), std::out_of_range);
    // A change makes the map anew, in order, the old value replaced.
    braced.Set("C", "3");
    braced.Set("K", braced.at("K").substr(0, 3));
    EXPECT_THAT(braced, ElementsAre(Pair("B", ""), Pair("C", "3"), Pair("K", "fir")));
}

TEST(PackedVariableMap, OptionalKeepsAbsentApartFromEmpty) {
    Optional<PackedVariableMap> absent, empty = PackedVariableMap{};
    EXPECT_FALSE(absent.has_value());
    EXPECT_TRUE(empty.has_value());
    EXPECT_NE(absent, empty);
    empty->Set("A", "1");
    Optional<PackedVariableMap> copy = empty;
    EXPECT_EQ(copy, empty);
    EXPECT_EQ(copy->at("A"), "1");
    absent = std::move(copy);
    EXPECT_FALSE(copy.has_value());  // NOLINT(bugprone-use-after-move): as the general optional does
    EXPECT_EQ(absent, empty);
}

}  // namespace
}  // namespace tw::model
