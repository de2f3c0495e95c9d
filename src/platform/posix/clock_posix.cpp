/*
 * Breaks a time into local calendar fields, rereading the time zone first.
 */
#include "platform/clock.h"

namespace tw::platform {

bool LocalTime(std::time_t t, std::tm& out) {
    tzset();
    return localtime_r(&t, &out) != nullptr;
}

}  // namespace tw::platform
