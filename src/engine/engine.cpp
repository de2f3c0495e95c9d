#include "engine/engine.h"

#include "base/exit.h"
#include "base/scope_exit.h"
#include "platform/console.h"
#include "platform/interrupt.h"
#include "platform/process.h"
#include "tui/style.h"

namespace tw::engine {

Engine::Engine(JobMap& jobs, Console& console) : jobList(jobs), console_(console), lines_(console.in) {}

Engine::~Engine() { platform::EndBackgroundOutput(); }

std::unique_ptr<Engine> Engine::New(JobMap& jobs, const VariableMap& additional,
                                    const std::vector<std::string>& environment, Console& console,
                                    const ExecutorTable& executors) {
    std::unique_ptr<Engine> e(new Engine(jobs, console));
    std::vector<VariableMap::value_type> pairs;
    pairs.reserve(environment.size());
    for (const auto& entry : environment) {
        // Split at the first "="; an entry starting with "=" (per-drive
        // directories on Windows) thus keeps the empty name.
        size_t eq = entry.find('=');
        if (eq == std::string::npos) pairs.emplace_back(entry, "");
        else pairs.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    }
    e->Variables = VariableMap::FromPairs(std::move(pairs));
    for (const auto& [k, v] : additional) e->Variables[k] = v;
    for (const auto& [name, ctor] : executors) e->shellMap[name] = ctor(*e);
    return e;
}

std::pair<Job*, bool> Engine::GetJob(const std::string& name) {
    auto it = jobList.find(name);
    if (it == jobList.end()) return {nullptr, false};
    return {&it->second, true};
}

// In the failure path an entry's output that can no longer be delivered
// does not fail it: the clean-up runs to its end, and the run fails anyway.
// The analyzer loses the first pointer in the aggregate's initialisation and
// reports a leak at the end; the result owns both.
CmdOutputTarget Engine::GetCmdOutputTarget(const Job& job) {
    const auto lost = cleaningUp_ ? jobOutputCorrector::WhenLost::Drop : jobOutputCorrector::WhenLost::Fail;
    return {std::make_shared<jobOutputCorrector>(job, console_.out, lost),
            std::make_shared<jobOutputCorrector>(job, console_.err, lost), console_.outAndErrAreOneFile};
}  // NOLINT(clang-analyzer-cplusplus.NewDeleteLeaks)

void Engine::RunJob(const std::string& name) {
    // From the first job on, an interrupt fails the running entry instead of
    // ending us, so the failure path can still clean up.
    platform::ArmInterrupts();
    auto [job, found] = GetJob(name);
    if (!found) {
        Print("Job " + name + " not found\n");
        return;
    }
    // The plan only follows pre and post jobs; a cycle through finalize jobs or
    // through lists an overwrite brings in would otherwise recurse without end.
    if (running_.count(name)) {
        Print(tui::Red("Job " + name + " is already running; refusing to start it again (cycle)") + "\n");
        RequestExit(1);
    }
    // Overwrites and finalize jobs can nest deeper than the plan shows.
    if (running_.size() >= kMaxJobDepth) {
        Print(tui::Red("Job " + name + " is nested more than " + std::to_string(kMaxJobDepth) +
                       " jobs deep (through jobs:pre, jobs:post and jobs:finalize); refusing to start it") +
              "\n");
        RequestExit(1);
    }
    running_.insert(name);
    ScopeExit leave([this, name] { running_.erase(name); });
    executeJob(*job);
}

void Engine::failJob(Job& job) {
    // The clean-up runs to its end; only a second interrupt stops it.
    platform::HoldInterrupts();
    cleaningUp_ = true;
    // A failing finalize entry has said so and ends its stage; the run fails anyway.
    static_cast<void>(runScriptBlock(job, job.ScriptFinalize, "via script:finalize"));
    if (job.JobsFinalize)
        for (auto name : model::StringList(*job.JobsFinalize)) RunJob(std::string(name));
    RequestExit(1);
}

void Engine::executeJob(Job& job) {
    evaluateConditionalField(job);
    if (!evaluateIfCondition(job)) {
        Print("Job " + job.Name + " skipped, no condition matched\n");
        return;
    }
    if (job.JobsPre)
        for (auto name : model::StringList(*job.JobsPre)) RunJob(std::string(name));

    if (job.ScriptPre && runScriptBlock(job, job.ScriptPre, "via script:pre")) failJob(job);

    if (job.Foreach) {
        // Copy: an overwrite during a nested job must not invalidate our iteration.
        auto entries = *job.Foreach;
        for (const auto& entry : entries) {
            for (const auto& [k, v] : entry) Variables[k] = v;
            if (runScriptBlock(job, job.Script, "via foreach")) failJob(job);
        }
    } else if (runScriptBlock(job, job.Script, "")) {
        failJob(job);
    }

    if (job.ScriptPost && runScriptBlock(job, job.ScriptPost, "via script:post")) failJob(job);

    // A failing finalize entry skips the rest of the stage only: it has said
    // so, and the job goes on.
    if (job.ScriptFinalize) static_cast<void>(runScriptBlock(job, job.ScriptFinalize, "via script:finalize"));

    if (job.JobsPost)
        for (auto name : model::StringList(*job.JobsPost)) RunJob(std::string(name));
    if (job.JobsFinalize)
        for (auto name : model::StringList(*job.JobsFinalize)) RunJob(std::string(name));
}

std::string SummarizeEntry(const std::string& entry) {
    std::string joined;
    size_t start = 0;
    for (;;) {
        size_t nl = entry.find('\n', start);
        std::string_view piece(entry.data() + start, (nl == std::string::npos ? entry.size() : nl) - start);
        while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
        while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
        joined.append(piece).append("; ");
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    auto trimmable = [](char c) { return c == ' ' || c == ';'; };
    size_t b = 0, e = joined.size();
    while (b < e && trimmable(joined[b])) ++b;
    while (e > b && trimmable(joined[e - 1])) --e;
    std::string summary = joined.substr(b, e - b);
    if (summary.size() > 81) summary = summary.substr(0, 50) + " . . . . . " + summary.substr(summary.size() - 20);
    return summary;
}

MaybeError Engine::runScriptBlock(Job& job, const model::Optional<model::StringList>& entries,
                                  const std::string& label) {
    if (!entries) return std::nullopt;
    // Copy: an entry may run a nested job whose overwrite replaces this list.
    const model::StringList list = *entries;  // NOLINT(performance-unnecessary-copy-initialization)
    // An interrupt fails the entry it hit, even one that may fail, and any
    // entry that would start after it. So does losing our output (a reader
    // that went away): outside the failure path nothing more is started
    // that no one would see.
    auto stopped = [&]() -> MaybeError {
        if (platform::Interrupted()) return entryInterrupted(job);
        if (!cleaningUp_ && platform::OutputLost()) return Error("output lost");
        return std::nullopt;
    };
    size_t position = 0;
    for (auto text : list) {
        const std::string entry(text);
        current_ = {&job, label, ++position};
        if (auto err = stopped()) return err;
        if (entry == "STOP") {
            Print("Job " + job.Name + " failed, due to STOP command\n");
            RequestExit(1);
        }
        Print(tui::Green(tui::Bold("[" + job.Name + "] ")) + "(" + SummarizeEntry(entry) + ") " + tui::Blue(label) +
              "\n");
        if (auto err = execCommand(job, entry)) return err;
        if (auto err = stopped()) return err;
    }
    return std::nullopt;
}

MaybeError Engine::execCommand(Job& job, const std::string& entry) {
    std::string type = job.Shell ? job.Shell->Type : std::string();
    auto it = shellMap.find(type);
    if (it == shellMap.end()) {
        Print("Shell type " + type + " not supported\n");
        RequestExit(1);
    }
    try {
        return it->second->Execute(job, entry);
    } catch (const ExpansionInterrupted&) {
        return entryInterrupted(job);
    }
}

Error Engine::entryInterrupted(const Job& job) {
    Print(tui::Red("Job " + job.Name + " interrupted") + "\n");
    return Error("interrupted");
}

}  // namespace tw::engine
