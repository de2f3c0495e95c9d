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

// A value made in an arena is destroyed with its optional but never freed (the
// address checker would see a free of arena memory); a copy is the copy's own.
TEST(HeapOptional, ValuesInAnArenaAreDestroyedNotFreed) {
    Arena arena;
    HeapOptional<List> a;
    a.EmplaceIn(arena, List{"x", std::string(100, 'y')});
    HeapOptional<List> copy = a;
    HeapOptional<List> moved = std::move(a);
    EXPECT_FALSE(a.has_value());  // NOLINT(bugprone-use-after-move): as with a moved std::unique_ptr
    EXPECT_EQ(moved, copy);
    moved = List{"z"};  // assigned in place, still in the arena
    EXPECT_EQ(*moved, List{"z"});
    copy.EmplaceIn(arena, List{"w"});  // the heap value before it is freed
    moved.reset();
    copy = std::nullopt;
    EXPECT_FALSE(moved.has_value() || copy.has_value());
}

TEST(HeapOptionalDeathTest, ReadingAnAbsentValueStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    HeapOptional<List> absent;
    EXPECT_DEATH(static_cast<void>(absent->size()), "check failed: an absent optional value was read");
}

}  // namespace
}  // namespace tw
