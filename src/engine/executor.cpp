/*
 * Helpers around starting an entry's program: they pick its boot command, filter the engine
 * variables passed to it and settle whether its failure stops the job.
 */
#include "engine/executor.h"

#include <algorithm>

#include "engine/engine.h"

namespace tw::engine {

const model::StringList* BootCommand(const model::Job& job) {
    // Callers may take the first element unchecked, since an empty list gives null.
    if (!job.Shell || !job.Shell->BootCommand || job.Shell->BootCommand->empty()) return nullptr;
    return &*job.Shell->BootCommand;
}

bool ForwardsEngineVariable(const model::Job& job, const std::string& name) {
    if (name == "PATH") return false;
    const auto& excluded = job.VariablesExcluded;
    return !excluded || std::find(excluded->begin(), excluded->end(), name) == excluded->end();
}

MaybeError EntryFailed(Engine& engine, const model::Job& job, const std::string& report, const std::string& error) {
    engine.Print(report + "\n");
    if (job.AllowFail) return std::nullopt;
    return Error(error);
}

}  // namespace tw::engine
