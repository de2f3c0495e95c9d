// Interactive entries run in a pseudo terminal of the host. On Windows the
// console runner (pty_runner_logic.h) drives the real pseudo-console calls.
#include "executors/shell/pty_runner.h"

#ifdef _WIN32
#include "executors/shell/pty_runner_logic.h"
#include "platform/win32/conpty_ops_win32.h"
#else
#include "platform/pty.h"
#endif

namespace tw::executors {

#ifdef _WIN32

namespace {
// Probed once, at start-up: the pseudo-console functions exist or they don't.
const bool gConPtyAvailable = [] {
    auto ops = platform::win32::NewConPtyOps();
    return conpty::probeConPty(*ops);
}();
}  // namespace

std::pair<MaybeError, bool> runInPty(platform::Command& cmd) {
    auto ops = platform::win32::NewConPtyOps();
    return conpty::runInPty(*ops, gConPtyAvailable, cmd);
}

bool isConPtyAvailable() { return gConPtyAvailable; }

#else

std::pair<MaybeError, bool> runInPty(platform::Command& cmd) { return platform::RunInPseudoTerminal(cmd); }

// Pseudo terminals are part of every POSIX host we build for.
bool isConPtyAvailable() { return true; }

#endif

}  // namespace tw::executors
