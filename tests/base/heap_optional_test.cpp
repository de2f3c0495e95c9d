// An optional kept on the heap must read, copy and compare as std::optional does.
#include "base/heap_optional.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw {
namespace {

using List = std::vector<std::string>;

TEST(HeapOptional, CopiesOwnTheirValue) {
    HeapOptional<List> a = List{"x"};
    HeapOptional<List> b = a;
    b->push_back("y");
    EXPECT_EQ(*a, List{"x"});
    EXPECT_EQ(b->size(), 2u);
    a = b;
    b->clear();
    EXPECT_EQ(a->size(), 2u);
    HeapOptional<List> moved = std::move(a);
    EXPECT_EQ(moved->size(), 2u);
    a = std::nullopt;
    EXPECT_FALSE(a.has_value());
}

TEST(HeapOptional, ComparesLikeStdOptional) {
    HeapOptional<List> absent, empty = List{}, one = List{"a"};
    EXPECT_EQ(absent, std::nullopt);
    EXPECT_NE(empty, std::nullopt);  // present and empty is not absent
    EXPECT_NE(absent, empty);
    EXPECT_EQ(one, HeapOptional<List>(List{"a"}));
    // Against a std::optional, absent matches absent, not a value.
    EXPECT_EQ(absent, std::optional<List>());
    EXPECT_NE(absent, std::optional<List>(List{}));
    EXPECT_EQ(one, std::optional<List>(List{"a"}));
}

// A flag is one of the values a record may leave out: false is a value, not
// its absence.
TEST(HeapOptional, HoldsAFlag) {
    struct Record {
        HeapOptional<bool> flag;
    };
    Record r;
    EXPECT_FALSE(r.flag.has_value());
    r.flag = false;
    ASSERT_TRUE(r.flag.has_value());
    EXPECT_FALSE(*r.flag);
    Record copy = r;
    *copy.flag = true;
    EXPECT_EQ(r.flag, std::optional<bool>(false));
    EXPECT_NE(copy.flag, r.flag);
    r.flag = std::nullopt;
    EXPECT_EQ(r.flag, std::nullopt);
}

TEST(HeapOptionalDeathTest, ReadingAnAbsentValueStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    HeapOptional<List> absent;
    EXPECT_DEATH(static_cast<void>(absent->size()), "check failed: an absent optional value was read");
}

}  // namespace
}  // namespace tw
