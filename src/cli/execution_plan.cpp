#include "cli/execution_plan.h"

#include "tui/style.h"

namespace tw::cli {

namespace {

std::string separatorLine() {
    std::string line;
    for (int i = 0; i < 60; ++i) line += "\xe2\x94\x80";  // U+2500
    return line + "\n";
}

// What the plan holds before it is written out: a plan of many thousand jobs
// is written in pieces, never held whole.
constexpr size_t kPlanPiece = size_t{64} * 1024;

void writeFullPiece(std::string& out, Writer* sink) {
    if (!sink || out.size() < kPlanPiece) return;
    // As with the rest of the plan, a failed write to the terminal stops nothing.
    (void)sink->Write(out);
    out.clear();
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
                         std::set<std::string>& visited, std::string& out, Writer* sink) {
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
            ok = getJobPlanRecursive(engine, sub, suffix, level + 1, visited, out, sink) && ok;
    }
    out += indent(level) + "- " + job->Name + callSuffix + runsSuffix + "\n";
    writeFullPiece(out, sink);
    if (job->JobsPost && !job->JobsPost->empty()) {
        const std::string suffix = viaSuffix(job->Name, "post");
        for (const auto& sub : *job->JobsPost)
            ok = getJobPlanRecursive(engine, sub, suffix, level + 1, visited, out, sink) && ok;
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

namespace {

bool planInto(engine::Engine& engine, const std::vector<std::string>& requestedJobs, std::string& out, Writer* sink) {
    const std::string separator = separatorLine();
    out += separator;
    bool canExecute = true;
    for (const auto& name : requestedJobs) {
        std::set<std::string> visited;
        canExecute = getJobPlanRecursive(engine, name, "", 0, visited, out, sink) && canExecute;
        out += separator;
        writeFullPiece(out, sink);
    }
    return canExecute;
}

}  // namespace

std::pair<std::string, bool> buildExecutionPlan(engine::Engine& engine, const std::vector<std::string>& requestedJobs) {
    std::string plan;
    bool canExecute = planInto(engine, requestedJobs, plan, nullptr);
    return {std::move(plan), canExecute};
}

bool WriteExecutionPlan(engine::Engine& engine, const std::vector<std::string>& requestedJobs, Writer& out) {
    std::string piece = "Execution plan ...\n";
    bool canExecute = planInto(engine, requestedJobs, piece, &out);
    piece += "\n\n\n";
    (void)out.Write(piece);
    return canExecute;
}

}  // namespace tw::cli
