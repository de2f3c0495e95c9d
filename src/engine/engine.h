#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/io.h"
#include "engine/executor.h"
#include "engine/output.h"
#include "model/job.h"

namespace tw::engine {

using model::Job;
using model::JobMap;
using model::VariableMap;

// How deep jobs may nest through jobs:pre, jobs:post and jobs:finalize. Far
// beyond any real job file, and well within the stack of every build we make
// (each level costs a few frames); a deeper chain is refused in words
// instead of ending in a stack overflow.
inline constexpr size_t kMaxJobDepth = 1000;

// Thrown by ExpandVarsWithTemplateEngine when an interrupt stopped the
// expansion. The executors let it pass; the engine fails the entry as it
// fails an interrupted one, allowFail or not, and the job's failure path runs.
struct ExpansionInterrupted {};

// Shared: what an entry leaves running in the background may write through
// them after the entry (see platform::kOutputGraceAfterExit).
struct CmdOutputTarget {
    std::shared_ptr<jobOutputCorrector> stdoutWriter;
    std::shared_ptr<jobOutputCorrector> stderrWriter;
    // Our two streams are one file: a child's standard error is best sent
    // through stdoutWriter, in one pipe with its output (the same bytes in
    // the same place, in the order they were written).
    bool oneStream = false;
};

class Engine {
public:
    // New: environment holds "name=value" entries in the platform's order;
    // the engine makes one executor of each in the table (by default the
    // registry that main fills).
    static std::unique_ptr<Engine> New(JobMap& jobs, const VariableMap& additional,
                                       const std::vector<std::string>& environment, Console& console,
                                       const ExecutorTable& executors = executorMap());

    // The run ends with the engine: output still relayed from what entries
    // left running in the background stops here.
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    std::pair<Job*, bool> GetJob(const std::string& name);
    void RunJob(const std::string& name);

    // Correctors over our standard output and standard error, for a child's two streams.
    CmdOutputTarget GetCmdOutputTarget(const Job& job);

    // Template expansion (templating.cpp). A failure prints a report and ends
    // the process; an interrupt throws ExpansionInterrupted.
    std::string ExpandVarsWithTemplateEngine(const std::string& script, const Job& job);
    VariableMap aggregateEnvVars(const Job& job) const;
    std::function<std::string(const std::string&)> LookupVarFunc(const Job& job) const;

    // Conditions (conditions.cpp).
    bool evaluateIfCondition(Job& job);
    void evaluateConditionalField(Job& job);

    // Argument prompts (job_args.cpp).
    void CollectArgs(const std::string& jobName);
    void ReadArgsIntoJobVars(Job& job);

    void Print(std::string_view text) { console_.out.Write(text); }

    // The job file as reports name it.
    std::string JobFileName = "tarnwick.yml";
    // For the defaults of a shell that a conditional overwrite brings in.
    model::MachineFacts Machine;

    JobMap& jobList;
    std::map<std::string, std::unique_ptr<Executor>> shellMap;
    VariableMap Variables;

private:
    Engine(JobMap& jobs, Console& console);
    void executeJob(Job& job);
    MaybeError execCommand(Job& job, const std::string& entry);
    Error entryInterrupted(const Job& job);
    MaybeError runScriptBlock(Job& job, const model::Optional<model::StringList>& entries, const std::string& label);
    [[noreturn]] void failJob(Job& job);

    // The entry being run, for reports that point at it.
    struct EntryPlace {
        const Job* job = nullptr;
        std::string label;    // as runScriptBlock was given it
        size_t position = 0;  // counted from 1
    } current_;
    std::string describeEntry(const Job& job) const;

    Console& console_;
    LineReader lines_;
    // Jobs on the current call chain; a job reached again while it runs is refused.
    std::set<std::string> running_;
    // The failure path runs: its entries run to their end even with our
    // output gone.
    bool cleaningUp_ = false;
};

// The one-line summary printed before an entry runs.
std::string SummarizeEntry(const std::string& entry);

}  // namespace tw::engine
