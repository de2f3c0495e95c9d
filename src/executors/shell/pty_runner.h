#pragma once
// The interactive branch of the shell executor: running a prepared command
// inside a pseudo terminal so that programs which need a terminal behave.
#include <utility>

#include "base/error.h"
#include "platform/process.h"

namespace tw::executors {

// Runs cmd in a pseudo terminal. The flag is set when the terminal could not
// be used at all; the caller then drops the error and runs cmd plainly.
// Otherwise the error is the result of the command (none on success).
std::pair<MaybeError, bool> runInPty(platform::Command& cmd);

// Whether this system offers pseudo terminals; probed once, at the first call
// (RegisterShellExecutors makes it), and fixed from then on.
bool isConPtyAvailable();

}  // namespace tw::executors
