#include "executors/docker/docker_executor.h"

#include <vector>

#include "executors/register.h"
#include "platform/environment.h"
#include "platform/process.h"

namespace tw::executors {

namespace {
constexpr const char* kMountPoint = "/workdir";
constexpr const char* kDefaultUser = "1000:1000";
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

    std::vector<std::string> args = {
        "run",    "--rm", "-v", *currentWorkDir + ":" + kMountPoint, "--workdir=" + ContainerWorkDir(job.WorkDir),
        "--user", user,
    };
    for (const auto& [name, value] : Engine.Variables) {
        if (!engine::ForwardsEngineVariable(job, name)) continue;
        args.push_back("-e");
        args.push_back(name + "=" + value);
    }
    if (job.Variables) {
        for (const auto& [name, value] : *job.Variables) {
            args.push_back("-e");
            args.push_back(name + "=" + value);
        }
    }
    args.push_back("--entrypoint");
    args.push_back(boot->front());
    args.push_back(image);
    args.insert(args.end(), boot->begin() + 1, boot->end());
    args.push_back(std::move(scriptExpanded));

    platform::Command cmd = platform::NewCommand("docker", args);
    auto target = Engine.GetCmdOutputTarget(job);
    cmd.Stdout = target.stdoutWriter.get();
    cmd.Stderr = target.stderrWriter.get();
    if (auto err = platform::Run(cmd)) return fail(*err);
    return std::nullopt;
}

void RegisterDockerExecutor() {
    engine::RegisterExecutor("docker", [](engine::Engine& e) { return std::make_unique<DockerExecutor>(e); });
}

}  // namespace tw::executors
