#pragma once
// Runs each script entry in a new, self-removing container through the
// docker command-line client, with the current directory mounted.
#include <string>
#include <string_view>
#include <utility>

#include "engine/engine.h"
#include "engine/executor.h"

namespace tw::executors {

class DockerExecutor : public engine::Executor {
public:
    explicit DockerExecutor(engine::Engine& e) : Engine(e) {}
    MaybeError Execute(model::Job& job, const std::string& script) override;

    engine::Engine& Engine;
};

// Lexical clean-up of a slash-separated path: repeated slashes collapse, "."
// elements go, ".." removes the element before it and cannot climb above the
// root. Backslashes are ordinary characters. The empty path becomes ".".
std::string CleanPath(std::string_view path);

// The container's working directory for a job's workDir: below /workdir.
std::string ContainerWorkDir(const std::string& workDir);

// The two arguments that mount the folder at /workdir: "-v" and "FOLDER:/workdir",
// or, for a folder whose path holds a colon that the client would take for
// the end of the source (any but a drive letter's), "--mount" and a bind
// mount whose source is quoted as the client's comma-separated form needs.
std::pair<std::string, std::string> MountArgs(const std::string& folder);

}  // namespace tw::executors
