#pragma once
// The lines an exit clean-up prints about its wait, the same on every host
// but for the line end: made when the clean-up is registered, since the
// interrupt handler that prints them cannot build text.
#include <string>
#include <vector>

#include "platform/interrupt.h"

namespace tw::platform {

struct CleanupLines {
    std::string waiting;     // what we wait for, and how to stop
    std::string stopped;     // a further interrupt ended the wait
    std::string gaveUp;      // the limit passed
    std::string notStarted;  // the command could not be started
};

inline CleanupLines MakeCleanupLines(const std::string& what, const std::vector<std::string>& args,
                                     const char* lineEnd) {
    std::string command;
    for (const auto& a : args) command += (command.empty() ? "" : " ") + a;
    const std::string limit = std::to_string(kExitCleanupLimit.count()) + " s";
    const std::string left = what + " may be left (" + command + ")" + lineEnd;
    return {"tarnwick: removing " + what + " (up to " + limit + "); interrupt again to stop waiting" + lineEnd,
            "tarnwick: stopped waiting; " + left, "tarnwick: gave up waiting after " + limit + "; " + left,
            "tarnwick: could not start the removal; " + left};
}

}  // namespace tw::platform
