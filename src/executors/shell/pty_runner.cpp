// Until the pseudo-terminal runner exists, every interactive entry falls
// back to a plain run.
#include "executors/shell/pty_runner.h"

namespace tw::executors {

std::pair<MaybeError, bool> runInPty(platform::Command&) { return {Error("ConPTY is not available"), true}; }

bool isConPtyAvailable() { return false; }

}  // namespace tw::executors
