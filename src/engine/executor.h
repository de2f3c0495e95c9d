#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/error.h"
#include "model/job.h"

namespace tw::engine {

class Engine;

// Runs one raw script entry of a job. Prints its own failure message and
// returns an error only when the failure must stop the job.
class Executor {
public:
    virtual ~Executor() = default;
    virtual MaybeError Execute(model::Job& job, const std::string& entry) = 0;
};

using ExecutorConstructor = std::function<std::unique_ptr<Executor>(Engine&)>;
// The executors an engine makes, by shell type.
using ExecutorTable = std::map<std::string, ExecutorConstructor>;

// The process-wide registry, filled at start-up and only read afterwards.
ExecutorTable& executorMap();
void RegisterExecutor(const std::string& name, ExecutorConstructor ctor);

// Steps shared by the executors that start a program for each entry.

// The job shell's bootCommand, or null when it is missing or empty.
const model::StringList* BootCommand(const model::Job& job);

// Whether an engine variable reaches the entry's program: never PATH, nor a
// name the job lists in variablesExcluded (both exact and case-sensitive).
bool ForwardsEngineVariable(const model::Job& job, const std::string& name);

// A failed entry: prints report and a line feed, then returns no error when
// the job allows failure and the error text otherwise.
MaybeError EntryFailed(Engine& engine, const model::Job& job, const std::string& report, const std::string& error);

}  // namespace tw::engine
