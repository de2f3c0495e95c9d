#pragma once
// Runs script entries as local processes: the job's boot command with the
// expanded entry as its last argument.
#include <string>

#include "engine/engine.h"
#include "engine/executor.h"
#include "platform/process.h"

namespace tw::executors {

class ShellExecutor : public engine::Executor {
public:
    explicit ShellExecutor(engine::Engine& e) : Engine(e) {}

    MaybeError Execute(model::Job& job, const std::string& entry) override;

    // The child's whole environment: engine variables, then job variables,
    // and for "bash" jobs the WSLENV list of names to forward into Linux.
    void prepareCmdEnv(const model::Job& job, platform::Command& cmd) const;

    // Runs cmd in a pseudo terminal when asked for and possible, else plainly.
    MaybeError runCmd(platform::Command& cmd, bool interactive);

    engine::Engine& Engine;
};

}  // namespace tw::executors
