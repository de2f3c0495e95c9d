// POSIX hosts run interactive commands in their own pseudo terminals (pty.h),
// so they offer no pseudo-console operations.
#include "platform/conpty_ops.h"

namespace tw::platform::conpty {

std::unique_ptr<ConPtyOps> NewConPtyOps() { return nullptr; }

}  // namespace tw::platform::conpty
