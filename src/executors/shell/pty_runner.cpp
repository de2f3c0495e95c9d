// Interactive entries run in a pseudo terminal of the host: its own pseudo
// terminals where it has them, else the console runner (pty_runner_logic.h)
// over the platform's pseudo-console operations.
#include "executors/shell/pty_runner.h"

#include <mutex>

#include "executors/shell/pty_runner_logic.h"
#include "platform/conpty_ops.h"
#include "platform/pty.h"

namespace tw::executors {

namespace {
// Probed once, when the executors are registered (after main has made sure
// of its standard streams) or at the first use: the pseudo-console functions
// exist or they don't. A host without the operations has pseudo terminals of
// its own.
std::once_flag gProbed;
bool gConPtyAvailable = false;
}  // namespace

std::pair<MaybeError, bool> runInPty(platform::Command& cmd) {
    auto ops = platform::conpty::NewConPtyOps();
    if (!ops) return platform::RunInPseudoTerminal(cmd);
    return conpty::runInPty(*ops, isConPtyAvailable(), cmd);
}

bool isConPtyAvailable() {
    std::call_once(gProbed, [] {
        auto ops = platform::conpty::NewConPtyOps();
        gConPtyAvailable = !ops || conpty::ProbeConPty(*ops);
    });
    return gConPtyAvailable;
}

}  // namespace tw::executors
