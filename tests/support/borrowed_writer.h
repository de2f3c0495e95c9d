#pragma once
// A command's writers are shared with what may outlive the run; a test's
// writer on its stack outlives every command of the test instead, so the
// command only borrows it.
#include <memory>

#include "base/io.h"

namespace tw::testsupport {

inline std::shared_ptr<Writer> Borrowed(Writer& w) { return std::shared_ptr<Writer>(std::shared_ptr<Writer>(), &w); }

}  // namespace tw::testsupport
