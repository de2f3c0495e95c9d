#include "cli/version.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace tw::cli {
namespace {

// Sets TZ for one test and puts the old value back.
class ZoneGuard {
public:
    explicit ZoneGuard(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", zone, 1);
    }
    ~ZoneGuard() {
        if (old_) ::setenv("TZ", old_->c_str(), 1);
        else ::unsetenv("TZ");
    }

private:
    std::optional<std::string> old_;
};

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
    };
    for (const auto& c : cases) {
        ZoneGuard zone(c.zone);
        EXPECT_EQ(formatCompileDate(c.seconds), c.want) << c.zone << " " << c.seconds;
    }
}

TEST(CompileDate, NotADecimalNumberIsUnknown) {
    for (const char* text : {"", "-", "+", "12a", "1.5", " 1", "0x10", "9223372036854775808", "-9223372036854775809"})
        EXPECT_EQ(formatCompileDate(text), "unknown") << text;
}

}  // namespace
}  // namespace tw::cli
