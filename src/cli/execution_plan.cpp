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

// Adds to one text instead of returning text per level, so a deep chain of
// jobs costs its output size, not its square. Each line goes in as its pieces.
bool getJobPlanRecursive(engine::Engine& engine, const std::string& jobName, const std::string& callSuffix, int level,
                         std::set<std::string>& visited, PlanText& out) {
    auto line = [&](std::string_view name, std::string_view tail) {
        out += indent(level);
        out += "- ";
        out += name;
        out += callSuffix;
        out += tail;
        out += "\n";
    };
    if (!visited.insert(jobName).second) {
        line(jobName, tui::Red(" (err circular)"));
        return false;
    }
    auto [job, found] = engine.GetJob(jobName);
    if (!found) {
        line(jobName, tui::Red(" (err not found)"));
        return false;
    }
    if (static_cast<size_t>(level) >= engine::kMaxJobDepth) {
        line(jobName, tui::Red(" (err nested more than " + std::to_string(engine::kMaxJobDepth) + " jobs deep)"));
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
            ok = getJobPlanRecursive(engine, std::string(sub), suffix, level + 1, visited, out) && ok;
    }
    line(job->Name, runsSuffix);
    if (job->JobsPost && !job->JobsPost->empty()) {
        const std::string suffix = viaSuffix(job->Name, "post");
        for (const auto& sub : *job->JobsPost)
            ok = getJobPlanRecursive(engine, std::string(sub), suffix, level + 1, visited, out) && ok;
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

std::pair<std::string, bool> buildExecutionPlan(engine::Engine& engine, const std::vector<std::string>& requestedJobs,
                                                size_t room) {
    const std::string separator = separatorLine();
    PlanText plan;
    bool canExecute = true;
    // Counted first, then written: the two walks are the same.
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) plan.StartWriting(room);
        plan += separator;
        canExecute = true;
        for (const auto& name : requestedJobs) {
            std::set<std::string> visited;
            canExecute = getJobPlanRecursive(engine, name, "", 0, visited, plan) && canExecute;
            plan += separator;
        }
    }
    return {plan.Take(), canExecute};
}

}  // namespace tw::cli
