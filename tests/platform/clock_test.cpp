/*
 * Checks by fixed tables how a zone is shown and how its offset is found, so the results do not
 * hang on the zone of the machine running the tests.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

namespace tw::platform {
namespace {

// Offsets are seconds east of UTC. The sign is set apart from the digits: -(2 * 3600 + 1800) is
// -9000, printed as "-0230", while flooring the hours would give -03.
TEST(Clock, ShortZoneNameKeepsAShortAbbreviationElseGivesTheOffset) {
    struct Case {
        const char* name;
        long offset;
        const char* want;
    } cases[] = {
        {"UTC", 0, "UTC"},
        {"CEST", 7200, "CEST"},
        {"ChST", 36000, "ChST"},
        {"Z", 0, "Z"},
        {"Greenwich Standard Time", 0, "+0000"},
        {"W. Europe Daylight Time", 7200, "+0200"},
        {"Eastern Standard Time", -5 * 3600, "-0500"},
        {"India Standard Time", 5 * 3600 + 1800, "+0530"},
        {"Newfoundland Daylight Time", -(2 * 3600 + 1800), "-0230"},
        {"+03", 3 * 3600, "+0300"},
        {"-0330", -(3 * 3600 + 1800), "-0330"},
        {"", 45 * 60, "+0045"},
        {"GMT+1", 3600, "+0100"},
        {"ABCDEFG", 0, "+0000"},
        // Seconds of a local mean time are dropped.
        {"Local Mean Time", -(4 * 3600 + 56 * 60 + 2), "-0456"},
    };
    for (const auto& c : cases) EXPECT_EQ(ShortZoneName(c.name, c.offset), c.want) << c.name;
}

TEST(Clock, UtcOffsetFromTheBrokenDownTime) {
    // Takes calendar numbers and stores them as std::tm counts them, years from 1900 and months
    // from 0. The other fields stay zero, so UtcOffset must work from the date and time alone.
    auto tm = [](int year, int month, int day, int hour, int minute, int second) {
        std::tm out{};
        out.tm_year = year - 1900;
        out.tm_mon = month - 1;
        out.tm_mday = day;
        out.tm_hour = hour;
        out.tm_min = minute;
        out.tm_sec = second;
        return out;
    };
    // For 1000000000, which is 01:46:40 UTC, a local 07:16:40 is 19800 seconds ahead.
    struct Case {
        std::time_t t;
        std::tm local;
        long want;
    } cases[] = {
        {0, tm(1970, 1, 1, 0, 0, 0), 0},
        {1000000000, tm(2001, 9, 9, 1, 46, 40), 0},
        {1000000000, tm(2001, 9, 9, 7, 16, 40), 5 * 3600 + 1800},
        // The local day is the one before, across a month and a year.
        {0, tm(1969, 12, 31, 19, 0, 0), -5 * 3600},
        // A leap day.
        {951782400, tm(2000, 2, 29, 2, 0, 0), 2 * 3600},
        {-1, tm(1970, 1, 1, 0, 59, 59), 3600},
    };
    for (const auto& c : cases) EXPECT_EQ(UtcOffset(c.t, c.local), c.want) << c.t;
}

}  // namespace
}  // namespace tw::platform
