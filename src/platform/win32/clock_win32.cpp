/*
 * Converts a time to local calendar fields, rereading TZ first.
 */
#include "platform/clock.h"

namespace tw::platform {

bool LocalTime(std::time_t t, std::tm& out) {
    _tzset();
    return localtime_s(&out, &t) == 0;
}

}  // namespace tw::platform
