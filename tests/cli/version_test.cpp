/*
 * Checks that FormatCompileDate turns a decimal count of seconds since 1970 into a date in the
 * zone TZ names, or "unknown".
 */
#include "cli/version.h"

#include <gtest/gtest.h>

#include <string>

#include "support/scoped_env.h"

namespace tw::cli {
namespace {

using testsupport::ScopedEnv;

// POSIX zone strings count westwards: XYZ-2 lies two hours ahead of UTC, so 01:46:40 becomes
// 03:46:40.
TEST(CompileDate, FormattedInLocalTime) {
    struct Case {
        const char* zone;
        const char* seconds;
        const char* want;
    } cases[] = {
        {"UTC", "1000000000", "Sun, 09 Sep 2001 01:46:40 UTC"},
        {"UTC", "-1", "Wed, 31 Dec 1969 23:59:59 UTC"},
        {"UTC", "+0", "Thu, 01 Jan 1970 00:00:00 UTC"},
        {"XYZ-2", "1000000000", "Sun, 09 Sep 2001 03:46:40 XYZ"},
        // A zone known by its numbers only is shown by its offset.
        {"<+0530>-5:30", "1000000000", "Sun, 09 Sep 2001 07:16:40 +0530"},
    };
    for (const auto& c : cases) {
        ScopedEnv zone("TZ", c.zone);
        EXPECT_EQ(FormatCompileDate(c.seconds), c.want) << c.zone << " " << c.seconds;
    }
}

TEST(CompileDate, NotADecimalNumberIsUnknown) {
    // The last two lie one past either end of a signed 64-bit number.
    for (const char* text : {"", "-", "+", "12a", "1.5", " 1", "0x10", "9223372036854775808", "-9223372036854775809"})
        EXPECT_EQ(FormatCompileDate(text), "unknown") << text;
}

}  // namespace
}  // namespace tw::cli
