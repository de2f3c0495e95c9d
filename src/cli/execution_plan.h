#pragma once
// The tree of requested jobs and the pre and post jobs they pull in, with a
// summary of each job's stages. A name reached twice within one requested
// job's tree, or a name that is not a job, makes the plan invalid.
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"

namespace tw::cli {

// Returns the plan text and whether it may run.
std::pair<std::string, bool> buildExecutionPlan(engine::Engine& engine, const std::vector<std::string>& requestedJobs);

// One walk step: appends the subtree of jobName to out and returns whether it
// is valid. callSuffix tells how the job was reached (empty for a requested
// job); visited is shared by the whole tree of one requested job.
bool getJobPlanRecursive(engine::Engine& engine, const std::string& jobName, const std::string& callSuffix, int level,
                         std::set<std::string>& visited, std::string& out);

std::vector<std::string> genJobRuns(const model::Job& job);

std::string indent(int level);

}  // namespace tw::cli
