// Variables are kept sorted in one array; it must behave as the ordered map it replaced.
#include "model/variable_map.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tw::model
