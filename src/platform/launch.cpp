/*
 * Turns a Command into what a launcher needs, or into the first fault found, checking from lookup
 * error through program, arguments and folder to environment.
 */
#include "platform/launch.h"

#include "base/text.h"
#include "platform/env_reduce.h"

namespace tw::platform {

Result<PreparedLaunch> PrepareLaunch(const Command& cmd) {
    if (cmd.LookupError) return *cmd.LookupError;
    if (cmd.Path.empty()) return Error("exec: no command");
    if (tw::HoldsNul(cmd.Path)) return Error("exec: program name contains NUL");
    for (const auto& a : cmd.Args)
        if (tw::HoldsNul(a)) return Error("exec: argument contains NUL");
    if (tw::HoldsNul(cmd.Dir)) return Error("chdir: directory name contains NUL");
    PreparedLaunch launch;
    // A list that is present but empty still sets ownEnvironment, so the child does not inherit
    // ours.
    if (cmd.Env) {
        auto kept = KeptEnvEntries(*cmd.Env);
        if (!kept) return kept.error();
        launch.ownEnvironment = true;
        launch.env = std::move(*kept);
    }
    return launch;
}

}  // namespace tw::platform
