/*
 * Starts a job entry as a local process and turns a failure into the engine's report. Execute
 * expands the entry, appends it to the job's boot command, attaches the output writers and
 * environment, and hands the command to runCmd, which picks the pseudo terminal or a plain run.
 * One class serves all registered shell names; the program comes from the boot command, and only
 * the type "bash" changes the environment.
 */
#include "executors/shell/shell_executor.h"

#include "executors/register.h"
#include "executors/shell/pty_runner.h"
#include "platform/console.h"
#include "platform/process.h"

namespace tw::executors {

namespace {

// A first job on Linux with no shell (or a misspelt key) runs powershell,
// one of type bash runs wsl: the report says how to run it here instead.
std::string windowsOnlyHint(const std::string& missing) {
    if (platform::kHostIsWindows) return {};
    if (missing != "wsl" && missing != "powershell" && missing != "pwsh") return {};
    return "\ntarnwick: " + missing +
           " is a Windows program; on this host, shell: {type: custom} runs an entry with bash -c";
}

}  // namespace

MaybeError ShellExecutor::Execute(model::Job& job, const std::string& entry) {
    std::string expanded = Engine.ExpandVarsWithTemplateEngine(entry, job);

    std::string program;
    // program is captured by reference and stays empty unless the lookup failed, so the hint is
    // added for a missing program but not for a script that ran and failed. The report receives
    // the text both with and without the hint.
    auto fail = [&](const Error& err) {
        std::string text = "command " + entry + " failed:\n" + err.Text();
        return engine::EntryFailed(Engine, job, text + windowsOnlyHint(program), text);
    };

    const model::StringList* boot = engine::BootCommand(job);
    if (!boot) return fail(Error("the shell's bootCommand is empty: there is no program to start"));

    std::vector<std::string> args(boot->begin() + 1, boot->end());
    args.push_back(std::move(expanded));
    platform::Command cmd = platform::NewCommand(std::string(boot->front()), args);
    if (cmd.LookupError) program = cmd.Name;

    auto target = Engine.GetCmdOutputTarget(job);
    cmd.Stdout = target.stdoutWriter;
    cmd.Stderr = target.stderrWriter;
    cmd.StderrToStdout = target.oneStream;
    prepareCmdEnv(job, cmd);
    cmd.Dir = job.WorkDir;

    if (auto err = runCmd(cmd, job.Shell->Interactive)) return fail(*err);
    return std::nullopt;
}

void ShellExecutor::prepareCmdEnv(const model::Job& job, platform::Command& cmd) const {
    std::vector<std::string> env;
    // Sized for both sets of variables plus one more entry for WSLENV.
    size_t jobCount = job.Variables ? job.Variables->size() : 0;
    env.reserve(Engine.Variables.size() + jobCount + 1);
    // One allocation per entry: this runs before every start.
    auto add = [&env](std::string_view name, std::string_view value) {
        std::string& e = env.emplace_back();
        e.reserve(name.size() + 1 + value.size());
        e.append(name).append(1, '=').append(value);
    };
    for (const auto& [name, value] : Engine.Variables) add(name, value);
    if (job.Variables)
        for (const auto& [name, value] : *job.Variables) add(name, value);

    if (job.Shell && job.Shell->Type == "bash") {
        // An engine variable A that is forwarded and a job variable B give WSLENV=A/u:B/u; the /u
        // suffix passes a value from Windows into WSL only. Job variables are listed without a
        // filter, engine variables only where ForwardsEngineVariable agrees.
        std::string wslenv = "WSLENV=";
        bool first = true;
        auto forward = [&](std::string_view name) {
            if (!first) wslenv += ':';
            first = false;
            wslenv += name;
            wslenv += "/u";
        };
        for (const auto& [name, value] : Engine.Variables)
            if (engine::ForwardsEngineVariable(job, name)) forward(name);
        if (job.Variables)
            for (const auto& [name, value] : *job.Variables) forward(name);
        env.push_back(std::move(wslenv));
    }
    cmd.Env = std::move(env);
}

// A true flag from runInPty means the process never started, so falling through to the plain run
// executes the command once.
MaybeError ShellExecutor::runCmd(platform::Command& cmd, bool interactive) {
    if (interactive && isConPtyAvailable() && platform::StdoutIsTerminal()) {
        auto [err, isPtyErr] = runInPty(cmd);
        if (!isPtyErr) return err;
    }
    return platform::Run(cmd);
}

void RegisterShellExecutors() {
    // The probe runs here, not before main: it loads system libraries.
    static_cast<void>(isConPtyAvailable());
    for (const char* name : {"bash", "powershell", "pwsh", "custom"})
        engine::RegisterExecutor(name, [](engine::Engine& e) { return std::make_unique<ShellExecutor>(e); });
}

}  // namespace tw::executors
