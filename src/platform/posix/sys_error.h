#pragma once
// The one form of a failed system call in the POSIX back ends: "call: text",
// the text in lower case ("write: broken pipe").
#include "base/error.h"

namespace tw::platform::posix {

Error SysError(const char* call, int err);

}  // namespace tw::platform::posix
