#include "executors/docker/docker_executor.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <vector>

#include "executors/register.h"
#include "platform/environment.h"
#include "platform/interrupt.h"
#include "platform/process.h"

namespace tw::executors {

namespace {
constexpr const char* kMountPoint = "/workdir";
constexpr const char* kDefaultUser = "1000:1000";
// How long a stopped container's command may take to end after SIGTERM
// before the engine kills it (its first process ignores the signals it has
// no handler for, as every container's first process does).
constexpr const char* kStopGraceSeconds = "2";

// A name of our own for each entry's container, so that an interrupt can
// stop it and a second one remove it: the client passes signals to the
// container's first process only, which ignores them, and a killed client
// leaves its container running.
std::string containerName() {
    static std::mt19937_64 random{std::random_device{}()};
    static unsigned long sequence = 0;
    char name[64];
    (void)std::snprintf(name, sizeof name, "tarnwick-%012llx-%lu",  // fits: 9 + 12 + 1 + 20 characters
                        static_cast<unsigned long long>(random() & 0xffffffffffffULL), ++sequence);
    return name;
}

// How long a call of ours to the engine may take: one that never answers
// must not hold the run.
constexpr std::chrono::seconds kEngineCallLimit{5};
// How long a container's client may run on after the first interrupt. The
// stop normally ends it within its grace; past this the client is killed and
// its container removed, whatever the engine does.
constexpr std::chrono::seconds kClientAfterInterrupt{8};

// Runs a docker command on purpose after an interrupt; its output is not
// the entry's, and its failure changes nothing: the entry fails anyway.
void runHousekeeping(const std::string& path, std::vector<std::string> args) {
    platform::Command cmd;
    cmd.Name = "docker";
    cmd.Path = path;
    cmd.Args = std::move(args);
    cmd.Cleanup = true;
    cmd.Limit = kEngineCallLimit;
    (void)platform::Run(cmd);
}
}  // namespace

std::string CleanPath(std::string_view path) {
    if (path.empty()) return ".";
    bool rooted = path.front() == '/';
    std::vector<std::string_view> parts;
    size_t dotdots = 0;  // leading ".." kept in a relative path
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view part = path.substr(i, j - i);
        i = j + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (parts.size() > dotdots) {
                parts.pop_back();
            } else if (!rooted) {
                parts.push_back(part);
                ++dotdots;
            }
            continue;
        }
        parts.push_back(part);
    }
    std::string out = rooted ? "/" : "";
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k) out += '/';
        out += parts[k];
    }
    return out.empty() ? "." : out;
}

std::string ContainerWorkDir(const std::string& workDir) {
    if (workDir.empty()) return kMountPoint;
    return CleanPath(std::string(kMountPoint) + "/" + workDir);
}

std::pair<std::string, std::string> MountArgs(const std::string& folder) {
    // A drive letter's colon (C:\work) is one the client knows.
    size_t from = folder.size() >= 2 && std::isalpha(static_cast<unsigned char>(folder[0])) && folder[1] == ':' ? 2 : 0;
    if (folder.find(':', from) == std::string::npos) return {"-v", folder + ":" + kMountPoint};
    // A field holding a comma, a quote or a line end is quoted as a whole,
    // its quotes doubled.
    std::string source = "source=" + folder;
    if (source.find_first_of(",\"\r\n") != std::string::npos) {
        std::string quoted = "\"";
        for (char c : source) {
            if (c == '"') quoted += '"';
            quoted += c;
        }
        source = quoted + "\"";
    }
    return {"--mount", "type=bind," + source + ",target=" + kMountPoint};
}

MaybeError DockerExecutor::Execute(model::Job& job, const std::string& script) {
    // Unlike the shell executor's: a capital letter in the report, and no colon.
    auto fail = [&](const Error& err) {
        return engine::EntryFailed(Engine, job, "Command " + script + " failed\n" + err.Text(),
                                   "command " + script + " failed\n" + err.Text());
    };

    auto currentWorkDir = platform::Getwd();
    if (!currentWorkDir) return fail(Error("cannot read the current directory to mount it"));
    std::string scriptExpanded = Engine.ExpandVarsWithTemplateEngine(script, job);

    const model::StringList* boot = engine::BootCommand(job);
    if (!boot) return fail(Error("the shell's bootCommand is empty: there is no entry point for the container"));
    const std::string image = job.Shell->Image;
    const std::string user = job.Shell->UidGid.empty() ? kDefaultUser : job.Shell->UidGid;

    auto [mountOption, mount] = MountArgs(*currentWorkDir);
    std::vector<std::string> args = {
        "run", "--rm", mountOption, mount, "--workdir=" + ContainerWorkDir(job.WorkDir), "--user", user,
    };
    for (const auto& [name, value] : Engine.Variables) {
        if (!engine::ForwardsEngineVariable(job, name)) continue;
        args.push_back("-e");
        args.push_back(name + "=" + value);
    }
    if (job.Variables) {
        for (const auto& [name, value] : *job.Variables) {
            args.push_back("-e");
            args.push_back(std::string(name).append("=").append(value));
        }
    }
    const std::string name = containerName();
    args.push_back("--name");
    args.push_back(name);
    args.push_back("--entrypoint");
    args.emplace_back(boot->front());
    args.push_back(image);
    args.insert(args.end(), boot->begin() + 1, boot->end());
    args.push_back(std::move(scriptExpanded));

    platform::Command cmd = platform::NewCommand("docker", args);
    auto target = Engine.GetCmdOutputTarget(job);
    cmd.Stdout = target.stdoutWriter;
    cmd.Stderr = target.stderrWriter;
    cmd.StderrToStdout = target.oneStream;
    std::optional<platform::ExitCleanup> removeOnExit;
    // Set by the hook, which the launcher has joined before it returns.
    bool interrupted = false;
    const std::string docker = cmd.Path;
    if (!cmd.LookupError) {
        cmd.OnInterrupt = [&docker, &name, &interrupted] {
            interrupted = true;
            runHousekeeping(docker, {"docker", "stop", "--time", kStopGraceSeconds, name});
        };
        cmd.InterruptedLimit = kClientAfterInterrupt;
        removeOnExit.emplace(docker, std::vector<std::string>{"docker", "rm", "--force", name}, "container " + name);
    }
    MaybeError err = platform::Run(cmd);
    // A container still being created when the stop came is left alone by
    // it, and a killed client leaves its container: removed either way
    // (harmless where --rm already did it).
    if (interrupted) runHousekeeping(docker, {"docker", "rm", "--force", name});
    if (err) return fail(*err);
    return std::nullopt;
}

void RegisterDockerExecutor() {
    engine::RegisterExecutor("docker", [](engine::Engine& e) { return std::make_unique<DockerExecutor>(e); });
}

}  // namespace tw::executors
