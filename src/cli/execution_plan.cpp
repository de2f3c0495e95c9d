#include "cli/execution_plan.h"

#include "tui/style.h"

namespace tw::cli {

namespace {

std::string separatorLine() {
    std::string line;
    for (int i = 0; i < 60; ++i) line += "\xe2\x94\x80";  // U+2500
    return line + "\n";
}

std::string viaSuffix(const std::string& parent, const std::string& list) {
    static const tui::FontModifier greenBold = tui::Multi({tui::Green, tui::Bold});
    static const tui::FontModifier greenItalic = tui::Multi({tui::Green, tui::Italic});
    return tui::Green(" via ") + greenBold(parent) + tui::Green("/jobs:") + greenItalic(list);
}

}  // namespace

// Appends to one buffer instead of returning text per level, so a deep chain
// of jobs costs its output size, not its square.
bool getJobPlanRecursive(engine::Engine& engine, const std::string& jobName, const std::string& callSuffix, int level,
                         std::set<std::string>& visited, std::string& out) {
    if (!visited.insert(jobName).second) {
        out += indent(level) + "- " + jobName + callSuffix + tui::Red(" (err circular)") + "\n";
        return false;
    }
    auto [job, found] = engine.GetJob(jobName);
    if (!found) {
        out += indent(level) + "- " + jobName + callSuffix + tui::Red(" (err not found)") + "\n";
        return false;
    }
    if (static_cast<size_t>(level) >= engine::kMaxJobDepth) {
        out += indent(level) + "- " + jobName + callSuffix +
               tui::Red(" (err nested more than " + std::to_string(engine::kMaxJobDepth) + " jobs deep)") + "\n";
        return false;
    }

    std::string runsSuffix;
    std::vector<std::string> runs = genJobRuns(*job);
    if (!runs.empty()) {
        std::string joined;
        for (size_t i = 0; i < runs.size(); ++i) joined += (i ? ", " : "") + runs[i];
        runsSuffix = tui::Blue(" with " + joined);
    }

    bool ok = true;
    if (job->JobsPre && !job->JobsPre->empty()) {
        const std::string suffix = viaSuffix(job->Name, "pre");
        for (const auto& sub : *job->JobsPre)
            ok = getJobPlanRecursive(engine, sub, suffix, level + 1, visited, out) && ok;
    }
    out += indent(level) + "- " + job->Name + callSuffix + runsSuffix + "\n";
    if (job->JobsPost && !job->JobsPost->empty()) {
        const std::string suffix = viaSuffix(job->Name, "post");
        for (const auto& sub : *job->JobsPost)
            ok = getJobPlanRecursive(engine, sub, suffix, level + 1, visited, out) && ok;
    }
    return ok;
}

std::string indent(int level) {
    std::string s;
    for (int i = 0; i < level; ++i) s += "  ";
    return s;
}

std::vector<std::string> genJobRuns(const model::Job& job) {
    std::vector<std::string> runs;
    auto add = [&runs](const char* label, size_t n) {
        if (n > 0) runs.push_back(std::string(label) + "(" + std::to_string(n) + ")");
    };
    add("foreach", job.Foreach ? job.Foreach->size() : 0);
    add("pre", job.ScriptPre ? job.ScriptPre->size() : 0);
    add("script", job.Script ? job.Script->size() : 0);
    add("post", job.ScriptPost ? job.ScriptPost->size() : 0);
    add("finalize", job.ScriptFinalize ? job.ScriptFinalize->size() : 0);
    return runs;
}

std::pair<std::string, bool> buildExecutionPlan(engine::Engine& engine, const std::vector<std::string>& requestedJobs) {
    const std::string separator = separatorLine();
    std::string plan = separator;
    bool canExecute = true;
    for (const auto& name : requestedJobs) {
        std::set<std::string> visited;
        canExecute = getJobPlanRecursive(engine, name, "", 0, visited, plan) && canExecute;
        plan += separator;
    }
    return {std::move(plan), canExecute};
}

}  // namespace tw::cli
