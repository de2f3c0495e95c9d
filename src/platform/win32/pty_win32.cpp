// Windows runs interactive commands in a pseudo console (conpty_ops.h), so
// this is never reached there; should it be, the command runs plainly.
#include "platform/pty.h"

namespace tw::platform {

std::pair<MaybeError, bool> RunInPseudoTerminal(const Command&, UserTerminal) { return {std::nullopt, true}; }

}  // namespace tw::platform
