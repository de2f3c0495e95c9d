#include <string_view>

#include "base/exit.h"
#include "cli/commands.h"
#include "cli/execution_plan.h"
#include "cli/flag_array.h"
#include "engine/engine.h"
#include "model/dump.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/interrupt.h"
#include "platform/lookpath.h"
#include "tui/style.h"

namespace tw::cli {

namespace {

// The frame of the plan block.
constexpr std::string_view kPlanHeader = "Execution plan ...\n";
constexpr std::string_view kPlanFooter = "\n\n\n";

// Best effort: a dump is a debugging aid and never stops a run, but one that
// could not be written is said, once, on standard error. The folder may
// come from someone else's repository, so the name may hold a link to a
// file of the user's: the dump replaces the name, never what it points to.
void writeDump(const model::JobMap& jobs, Console& console) {
    if (auto err = platform::WriteFileAtomically("./tarnwick-dump.yml", model::DumpJobs(jobs)))
        (void)console.err.Write("tarnwick: cannot write tarnwick-dump.yml: " + err->Text() + "\n");
}

// The jobs of the run, kept until the process ends and never freed: giving
// back tens of thousands of records one allocation at a time costs more than
// planning them, and the system takes the memory back at once. Reachable from
// here, so a leak checker does not count them. A process runs one command.
model::JobMap& keptForTheProcess(model::JobMap jobs) {
    static auto* const kept = new model::JobMap();
    *kept = std::move(jobs);
    return *kept;
}

}  // namespace

void run(const flagLoader& loader, const BuildInfoProvider& buildInfo, Console& console) {
    std::string file;
    flagArray envs;
    bool dumpJobs = false;
    bool dryrun = false;
    auto flags = loader([&](FlagSet& fs) {
        fs.String(&file, "f", "./tarnwick.yml", "tarnwick file");
        fs.Var(&envs, "e", "additional environment variables (format: name=value)");
        fs.Bool(&dumpJobs, "dump-jobs", false, "dump parsed jobs to tarnwick-dump.yml");
        fs.Bool(&dryrun, "dryrun", false, "dryrun, only show execution plan");
        fs.SetUsage([&fs, &console] {
            console.out.Write("Usage: tarnwick " + ColorizeCmd("run") +
                              " [-f <tarnwick file>] [-e <name=value>]... [-dump-jobs] <job>...\n");
            fs.PrintDefaults();
        });
    });

    console.out.Write(tui::Bold("Tarnwick " + buildInfo().version + "\n"));

    const std::vector<std::string>& requested = flags->Args();
    if (requested.empty()) {
        console.out.Write(tui::Yellow("No jobs provided") + "\n");
        return;
    }

    model::VariableMap additional;
    for (const auto& entry : envs.values) {
        size_t eq = entry.find('=');
        if (eq == std::string::npos) {
            console.out.Write(tui::Red("Invalid variable: " + entry) + "\n");
            RequestExit(1);
        }
        std::string name = entry.substr(0, eq);
        size_t end = entry.find('=', eq + 1);
        std::string value = entry.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1);
        // The platform refuses some names (the empty one); the variable still
        // reaches the engine through the additional map.
        platform::Setenv(name, value);
        additional[name] = value;
    }

    model::JobMap& jobs = keptForTheProcess(std::move(loadTarnwickFile(file, console, {.listNames = false}).jobs));
    // Asked once, after the variables above: a PATH given there counts.
    model::MachineFacts machine;
    machine.PwshOnPath = platform::LookPath("pwsh").has_value();
    model::PrepareJobs(jobs, machine);
    if (dumpJobs) writeDump(jobs, console);

    auto eng = engine::Engine::New(jobs, additional, platform::Environ(), console);
    eng->JobFileName = DisplayName(file);
    eng->Machine = machine;

    // The plan's own text becomes the block: it can be megabytes, and is held
    // once, with room made for the frame.
    std::pair<std::string, bool> plan = buildExecutionPlan(*eng, requested, kPlanHeader.size() + kPlanFooter.size());
    console.out.Write(tui::FormattingArea(nullptr, [&plan](std::string& buf) {
        plan.first.insert(0, kPlanHeader);
        plan.first += kPlanFooter;
        buf = std::move(plan.first);
    }));
    if (!plan.second) {
        console.out.Write(tui::Red("Execution plan is invalid, see above") + "\n");
        RequestExit(1);
    }
    if (dryrun) return;

    for (const auto& name : requested) eng->CollectArgs(name);
    for (const auto& name : requested) eng->RunJob(name);
    // An interrupt that landed where no entry failed of it (a finalize
    // entry, between entries) still makes the run a failed one.
    if (platform::InterruptArrived()) RequestExit(1);
}

}  // namespace tw::cli
