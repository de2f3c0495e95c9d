#pragma once
// The pseudo-console operations on the real system calls, for the runner in
// executors/shell (which holds the decisions and is tested with a fake).
#include <memory>

#include "executors/shell/conpty_ops.h"

namespace tw::platform::win32 {

// One object serves one interactive run (and the start-up probe).
std::unique_ptr<executors::conpty::ConPtyOps> NewConPtyOps();

}  // namespace tw::platform::win32
