// Reading the side of a result that it does not hold stops the program and
// names the place of the read, in every build.
#include <gtest/gtest.h>

#include "base/error.h"

namespace tw {
namespace {

Result<int> failed() { return Error("no value"); }
MaybeError fine() { return std::nullopt; }

TEST(ErrorDeathTest, MisreadResultsStopNamingTheCaller) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The place named is this file, not the header that checks.
    EXPECT_DEATH(static_cast<void>(failed().value()), "error_test\\.cpp:[0-9]+: check failed: Result holds an error");
    EXPECT_DEATH(static_cast<void>(*failed()), "check failed: Result holds an error");
    EXPECT_DEATH(static_cast<void>(Result<int>(1).error()),
                 "error_test\\.cpp:[0-9]+: check failed: Result holds a value");
    EXPECT_DEATH(static_cast<void>(fine()->Text()), "check failed: MaybeError holds no error");
}

TEST(Error, HeldSidesReadAsBefore) {
    Result<int> ok(7);
    EXPECT_TRUE(ok);
    EXPECT_EQ(*ok, 7);
    MaybeError err = Error("boom");
    EXPECT_TRUE(err);
    EXPECT_EQ(err->Text(), "boom");
    EXPECT_EQ(fine(), std::nullopt);
}

}  // namespace
}  // namespace tw
