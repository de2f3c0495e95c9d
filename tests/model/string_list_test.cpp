// A list of texts in one allocation must read, copy and compare as a vector
// of strings did, and its optional must keep absent apart from empty.
#include "model/string_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "model/job.h"

namespace tw::model {
namespace {

using ::testing::ElementsAre;

TEST(StringList, HoldsTextsAsGiven) {
    // Empty texts, an inner NUL, a long text and non-ASCII bytes come back unchanged.
    const std::string longText(70000, 'x');
    const std::string withNul("a\0b", 3);
    StringList list{"", withNul, longText, "é", "last"};
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0], "");
    EXPECT_EQ(list[1], withNul);
    EXPECT_EQ(list[2], longText);
    EXPECT_EQ(list.front(), "");
    EXPECT_EQ(list.back(), "last");
    // Each text is a C string too.
    EXPECT_EQ(std::strlen(list[3].data()), list[3].size());
    std::vector<std::string> copied(list.begin() + 3, list.end());
    EXPECT_THAT(copied, ElementsAre("é", "last"));
    EXPECT_TRUE(list.Lines().empty());
    EXPECT_TRUE(StringList().empty());
}

TEST(StringList, CopiesAndMovesOwnTheirTexts) {
    std::vector<std::string_view> texts{"one", "two"};
    std::vector<uint32_t> lines{3, 9};
    StringList a = StringList::WithLines(texts, lines);
    StringList b = a;
    a = StringList{"other"};
    EXPECT_THAT(b, ElementsAre("one", "two"));
    EXPECT_THAT(b.Lines(), ElementsAre(3, 9));
    StringList c = std::move(b);
    EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move): a moved-from list is empty
    EXPECT_THAT(c.Lines(), ElementsAre(3, 9));
    c = c;
    EXPECT_THAT(c, ElementsAre("one", "two"));
    // Where the texts came from is not part of the value.
    EXPECT_EQ(c, (StringList{"one", "two"}));
    EXPECT_NE(c, (StringList{"one", "two", ""}));
    EXPECT_NE(c, (StringList{"one", "tw"}));
}

TEST(StringList, OptionalKeepsAbsentApartFromEmpty) {
    Optional<StringList> absent, empty = StringList{}, one = StringList{"a"};
    EXPECT_FALSE(absent.has_value());
    EXPECT_TRUE(empty.has_value());
    EXPECT_NE(absent, empty);
    EXPECT_EQ(absent, std::nullopt);
    EXPECT_EQ(one, std::optional<StringList>(StringList{"a"}));
    Optional<StringList> copy = one;
    EXPECT_EQ(copy, one);
    Optional<StringList> moved = std::move(copy);
    EXPECT_FALSE(copy.has_value());  // NOLINT(bugprone-use-after-move): as the general optional does
    EXPECT_EQ(moved, one);
    moved = std::nullopt;
    EXPECT_FALSE(moved.has_value());
    absent.emplace(std::initializer_list<std::string_view>{"x", "y"});
    EXPECT_EQ(absent->size(), 2u);
    absent.reset();
    EXPECT_FALSE(absent.has_value());
}

}  // namespace
}  // namespace tw::model
