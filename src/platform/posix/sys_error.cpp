#include "platform/posix/sys_error.h"

#include <string>

#include "base/text.h"

namespace tw::platform::posix {

// Takes the errno value as an argument, so callers capture it at the failure.
Error SysError(const char* call, int err) { return Error(std::string(call) + ": " + ErrnoText(err)); }

}  // namespace tw::platform::posix
