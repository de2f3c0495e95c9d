#pragma once
// The wall clock as the user's time zone shows it.
#include <ctime>

namespace tw::platform {

// t broken down in the local time zone, read afresh from the environment;
// false when t cannot be shown there.
bool LocalTime(std::time_t t, std::tm& out);

}  // namespace tw::platform
