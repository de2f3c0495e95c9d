// Interactive entries run in a pseudo terminal of the host: its own pseudo
// terminals where it has them, else the console runner (pty_runner_logic.h)
// over the platform's pseudo-console operations.
#include "executors/shell/pty_runner.h"

#include "executors/shell/pty_runner_logic.h"
#include "platform/conpty_ops.h"
#include "platform/pty.h"

namespace tw::executors {

namespace {
// Probed once, at start-up: the pseudo-console functions exist or they don't.
// A host without the operations has pseudo terminals of its own.
const bool gConPtyAvailable = [] {
    auto ops = platform::conpty::NewConPtyOps();
    return !ops || conpty::ProbeConPty(*ops);
}();
}  // namespace

std::pair<MaybeError, bool> runInPty(platform::Command& cmd) {
    auto ops = platform::conpty::NewConPtyOps();
    if (!ops) return platform::RunInPseudoTerminal(cmd);
    return conpty::runInPty(*ops, gConPtyAvailable, cmd);
}

bool isConPtyAvailable() { return gConPtyAvailable; }

}  // namespace tw::executors
