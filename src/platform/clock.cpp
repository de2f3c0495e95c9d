/*
 * Works out how a time's zone is written. LocalZoneName asks the C library for the name and hands
 * it to ShortZoneName, together with the offset UtcOffset derives from the broken-down time.
 * ShortZoneName keeps a name of one to six ASCII letters and otherwise writes the offset in
 * digits.
 */
#include "platform/clock.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace tw::platform {

namespace {

constexpr size_t kMaxAbbreviation = 6;

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar;
// month 1 to 12.
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day comes last.
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

}  // namespace

std::string ShortZoneName(std::string_view name, long offsetSeconds) {
    bool letters = !name.empty() && name.size() <= kMaxAbbreviation;
    for (char c : name)
        if (!isAsciiLetter(c)) letters = false;
    if (letters) return std::string(name);
    // The sign is taken from the seconds, not the hours, so -1800 gives "-0030".
    const long minutes = std::labs(offsetSeconds) / 60;
    char buf[16];
    (void)std::snprintf(buf, sizeof buf, "%c%02ld%02ld", offsetSeconds < 0 ? '-' : '+', minutes / 60 % 100,
                        minutes % 60);
    return buf;
}

long UtcOffset(std::time_t t, const std::tm& local) {
    const int64_t days = daysFromCivil(int64_t{local.tm_year} + 1900, int64_t{local.tm_mon} + 1, local.tm_mday);
    const int64_t seconds = days * 86400 + int64_t{local.tm_hour} * 3600 + int64_t{local.tm_min} * 60 + local.tm_sec;
    return static_cast<long>(seconds - static_cast<int64_t>(t));
}

std::string LocalZoneName(std::time_t t, const std::tm& local) {
    char name[64] = "";
    // On a result of 0 the buffer's contents are unspecified, hence the reset.
    if (std::strftime(name, sizeof name, "%Z", &local) == 0) name[0] = '\0';
    return ShortZoneName(name, UtcOffset(t, local));
}

}  // namespace tw::platform
