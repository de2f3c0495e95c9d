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

// The process-wide registry, filled at start-up and only read afterwards.
std::map<std::string, ExecutorConstructor>& executorMap();
void RegisterExecutor(const std::string& name, ExecutorConstructor ctor);

}  // namespace tw::engine
