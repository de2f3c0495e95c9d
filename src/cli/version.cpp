/*
 * Prints the program's version, its compile time as a local date, and the compiler. The compile
 * time arrives as text; FormatCompileDate parses it, checks that it fits time_t, converts it and
 * formats it, and a failure in any of these steps gives "unknown" instead of stopping the command.
 */
#include "cli/version.h"

#include <cstdint>
#include <ctime>
#include <limits>
#include <optional>

#include "cli/commands.h"
#include "platform/clock.h"
#include "tui/style.h"

namespace tw::cli {

namespace {

// Accepts one optional sign and then decimal digits only; empty text, a lone sign, blanks or a
// value out of range give nothing.
std::optional<int64_t> parseInt64(const std::string& s) {
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i == s.size()) return std::nullopt;
    // Accumulate as a negative number: its range holds the most negative value.
    int64_t v = 0;
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        int d = s[i] - '0';
        // Division rounds toward zero, so this refuses just the steps that would pass kMin. With v
        // at -922337203685477580, a digit 8 gives exactly kMin and passes; for 9 the limit is
        // -922337203685477579, so it is refused.
        if (v < (kMin + d) / 10) return std::nullopt;
        v = v * 10 - d;
    }
    if (!negative) {
        // 9223372036854775808 without a minus has no int64_t value, and negating kMin would
        // overflow.
        if (v == kMin) return std::nullopt;
        v = -v;
    }
    return v;
}

}  // namespace

std::string FormatCompileDate(const std::string& seconds) {
    std::optional<int64_t> secs = parseInt64(seconds);
    if (!secs) return "unknown";
    auto t = static_cast<std::time_t>(*secs);
    // A time_t narrower than 64 bits would change the value and show a wrong date.
    if (static_cast<int64_t>(t) != *secs) return "unknown";
    std::tm tm{};
    if (!platform::LocalTime(t, tm)) return "unknown";
    // English names, whatever the user's locale.
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::string zone = platform::LocalZoneName(t, tm);
    char buf[160];
    // Cannot be cut short: the fields are bounded and a zone name is short.
    (void)std::snprintf(buf, sizeof buf, "%s, %02d %s %04lld %02d:%02d:%02d %s", days[tm.tm_wday % 7], tm.tm_mday,
                        months[tm.tm_mon % 12], static_cast<long long>(tm.tm_year) + 1900, tm.tm_hour, tm.tm_min,
                        tm.tm_sec, zone.c_str());
    return buf;
}

// Clang defines __GNUC__ as well, so it has to be tested first.
std::string ToolchainVersion() {
#if defined(__clang__)
    return "clang " __clang_version__;
#elif defined(__GNUC__)
    return "g++ " __VERSION__;
#elif defined(_MSC_VER)
    return "MSVC " + std::to_string(_MSC_FULL_VER);
#else
    return "unknown compiler";
#endif
}

void version(const flagLoader& loader, const BuildInfoProvider& buildInfo, Console& console) {
    loader([&console](FlagSet& fs) { fs.SetUsage(noFlagsUsage("version", console)); });
    BuildInfo info = buildInfo();
    console.out.Write(tui::Bold("Tarnwick " + info.version) + "\n" + "Compiled at " +
                      tui::Cyan(FormatCompileDate(info.compileDate)) + " with " + tui::Cyan(ToolchainVersion()) +
                      "\n\n");
}

}  // namespace tw::cli
