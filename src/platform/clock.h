#pragma once
// The wall clock as the user's time zone shows it.
#include <ctime>
#include <string>
#include <string_view>

namespace tw::platform {

// t broken down in the local time zone, read afresh from the environment;
// false when t cannot be shown there.
bool LocalTime(std::time_t t, std::tm& out);

// The zone of local, which LocalTime made of t, in the short form of a date
// line ("Mon, 02 Jan 2006 15:04:05 MST"): see ShortZoneName.
std::string LocalZoneName(std::time_t t, const std::tm& local);

// The C library's name for a zone when that is a short run of letters ("UTC",
// "CEST"), else the offset from UTC as "+hhmm" ("+0530", "-0500"): Windows
// names its zones in full ("W. Europe Standard Time"), and some POSIX zones
// have only numbers ("+03").
std::string ShortZoneName(std::string_view name, long offsetSeconds);

// How far local, which is t broken down in some zone, is ahead of UTC, in
// seconds: the C library on Windows does not say.
long UtcOffset(std::time_t t, const std::tm& local);

}  // namespace tw::platform
