#pragma once
// Runs each script entry of a "ssh" job as one remote command: its own agent
// connection, SSH connection and session, all closed when the entry ends.
#include <string>

#include "base/error.h"
#include "engine/engine.h"
#include "engine/executor.h"

namespace tw::executors::ssh {

class SshExecutor : public engine::Executor {
public:
    explicit SshExecutor(engine::Engine& e) : Engine(e) {}
    MaybeError Execute(model::Job& job, const std::string& entry) override;

    // Prints a failure and hands it on, unless the job allows failure.
    MaybeError checkError(const model::Job& job, MaybeError err);

    engine::Engine& Engine;
};

// $HOME/.ssh/known_hosts (%USERPROFILE%\.ssh\known_hosts on Windows).
Result<std::string> UserKnownHostsPath();

}  // namespace tw::executors::ssh
