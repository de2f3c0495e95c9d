// Interactive entries run in a pseudo terminal of the host. On Windows the
// console runner (pty_runner_logic.h) drives the pseudo-console calls; until
// those calls are built for Windows, interactive entries there run plainly.
#include "executors/shell/pty_runner.h"

#ifndef _WIN32
#include "platform/pty.h"
#endif

namespace tw::executors {

#ifdef _WIN32

std::pair<MaybeError, bool> runInPty(platform::Command&) { return {Error("ConPTY is not available"), true}; }

bool isConPtyAvailable() { return false; }

#else

std::pair<MaybeError, bool> runInPty(platform::Command& cmd) { return platform::RunInPseudoTerminal(cmd); }

// Pseudo terminals are part of every POSIX host we build for.
bool isConPtyAvailable() { return true; }

#endif

}  // namespace tw::executors
