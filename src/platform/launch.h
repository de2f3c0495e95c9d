#pragma once
// The first step of every start of a command, the same for the plain
// launchers of both hosts and for the pseudo-terminal runner: what makes a
// command unstartable, and the environment its child gets. Each launcher
// then builds what its system call takes, starts the child, and copies its
// output while it waits.
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/process.h"

namespace tw::platform {

struct PreparedLaunch {
    // False when the child inherits our environment as it is.
    bool ownEnvironment = false;
    // The entries the child gets, reduced (see env_reduce.h): pointers into
    // the command's list, which must outlive this.
    std::vector<const std::string*> env;
};

// Fails with the first fault: the lookup's own error, no program, or a NUL
// in the program name, an argument, the working folder or an environment
// entry (as C strings they would end early and start another command).
Result<PreparedLaunch> PrepareLaunch(const Command& cmd);

}  // namespace tw::platform
