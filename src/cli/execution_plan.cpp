#include "cli/execution_plan.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <unordered_map>
#include <utility>

#include "base/check.h"
#include "tui/style.h"

namespace tw::cli {

namespace {

std::string separatorLine() {
    std::string line;
    for (int i = 0; i < 60; ++i) line += "\xe2\x94\x80";  // U+2500
    return line + "\n";
}

// The stages of a job as the plan names them, in the order they run.
struct Stage {
    std::string_view label;
    size_t (*count)(const model::Job&);
};
constexpr Stage kStages[] = {
    {"foreach", [](const model::Job& j) -> size_t { return j.Foreach ? j.Foreach->size() : 0; }},
    {"pre", [](const model::Job& j) -> size_t { return j.ScriptPre ? j.ScriptPre->size() : 0; }},
    {"script", [](const model::Job& j) -> size_t { return j.Script ? j.Script->size() : 0; }},
    {"post", [](const model::Job& j) -> size_t { return j.ScriptPost ? j.ScriptPost->size() : 0; }},
    {"finalize", [](const model::Job& j) -> size_t { return j.ScriptFinalize ? j.ScriptFinalize->size() : 0; }},
};

// What a style writes before and after its text (nothing with styling off),
// so that a line can be written piece by piece into the plan.
struct Wrap {
    std::string open, close;
    explicit Wrap(const tui::FontModifier& style) {
        const std::string marked = style(std::string(1, '\0'));
        const size_t at = marked.find('\0');
        open = marked.substr(0, at);
        close = marked.substr(at + 1);
    }
};

// One walk over the trees of the requested jobs. A plan of many jobs has a
// line for each, so a line costs its bytes and little else: the styled pieces
// are made once, and nothing is built per line but the line itself.
class PlanWalk {
public:
    PlanWalk(engine::Engine& engine, PlanText& out) : engine_(engine), out_(out) {
        seenIn_.reserve(engine.jobList.size());
        const Wrap greenBold(tui::Multi({tui::Green, tui::Bold}));
        const Wrap greenItalic(tui::Multi({tui::Green, tui::Italic}));
        viaHead_ = tui::Green(" via ") + greenBold.open;
        const std::string jobs = greenBold.close + tui::Green("/jobs:") + greenItalic.open;
        viaPre_ = jobs + "pre" + greenItalic.close;
        viaPost_ = jobs + "post" + greenItalic.close;
    }

    // The tree of one requested job; whether it may run.
    bool Requested(const std::string& name) {
        ++tree_;
        missing_.clear();
        return getJobPlanRecursive(name, Via{}, 0);
    }

private:
    // How a job was reached: through a parent's pre or post list, or asked for (no list).
    struct Via {
        std::string_view parent;
        const std::string* list = nullptr;
    };

    void startLine(std::string_view name, const Via& via, int level) {
        out_ += indent(level);
        out_ += "- ";
        out_ += name;
        if (via.list) {
            out_ += viaHead_;
            out_ += via.parent;
            out_ += *via.list;
        }
    }

    void errorLine(std::string_view name, const Via& via, int level, const std::string& error) {
        startLine(name, via, level);
        out_ += tui::Red(error);
        out_ += "\n";
    }

    // Whether name is new in the current tree: jobs by their record, names
    // that are not jobs by name, so a second mention of a missing job is a
    // cycle too. A job keeps the number of the last tree it was seen in, so
    // a new tree needs no clearing of what the trees before it saw.
    bool visit(const model::Job* job, const std::string& name) {
        if (!job) return missing_.insert(name).second;
        auto [it, added] = seenIn_.try_emplace(job, tree_);
        if (added) return true;
        return std::exchange(it->second, tree_) != tree_;
    }

    // One walk step: the subtree of one job name, reached through via at level.
    bool getJobPlanRecursive(const std::string& name, const Via& via, int level) {
        auto [job, found] = engine_.GetJob(name);
        if (!visit(found ? job : nullptr, name)) {
            errorLine(name, via, level, " (err circular)");
            return false;
        }
        if (!found) {
            errorLine(name, via, level, " (err not found)");
            return false;
        }
        if (static_cast<size_t>(level) >= engine::kMaxJobDepth) {
            errorLine(name, via, level,
                      " (err nested more than " + std::to_string(engine::kMaxJobDepth) + " jobs deep)");
            return false;
        }

        bool ok = true;
        if (job->JobsPre) {
            for (const auto& sub : *job->JobsPre)
                ok = getJobPlanRecursive(std::string(sub), Via{job->Name, &viaPre_}, level + 1) && ok;
        }
        startLine(job->Name, via, level);
        runs(*job);
        out_ += "\n";
        if (job->JobsPost) {
            for (const auto& sub : *job->JobsPost)
                ok = getJobPlanRecursive(std::string(sub), Via{job->Name, &viaPost_}, level + 1) && ok;
        }
        return ok;
    }

    // " with script(2), post(1)", styled; nothing for a job without entries.
    void runs(const model::Job& job) {
        bool first = true;
        for (const Stage& stage : kStages) {
            const size_t n = stage.count(job);
            if (n == 0) continue;
            if (first) {
                out_ += blue_.open;
                out_ += " with ";
                first = false;
            } else {
                out_ += ", ";
            }
            char digits[24];
            const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
            out_ += stage.label;
            out_ += "(";
            out_ += std::string_view(digits, static_cast<size_t>(end - digits));
            out_ += ")";
        }
        if (!first) out_ += blue_.close;
    }

    engine::Engine& engine_;
    PlanText& out_;
    const Wrap blue_{tui::Blue};
    std::string viaHead_, viaPre_, viaPost_;
    size_t tree_ = 0;  // the number of the tree being walked
    std::unordered_map<const model::Job*, size_t> seenIn_;
    std::set<std::string> missing_;
};

}  // namespace

std::string_view indent(int level) {
    // The walk goes no deeper than kMaxJobDepth: one run of spaces serves every level.
    static const std::string spaces(2 * (engine::kMaxJobDepth + 1), ' ');
    const size_t width = 2 * static_cast<size_t>(std::max(level, 0));
    Check(width <= spaces.size(), "a plan line deeper than any walk goes");
    return std::string_view(spaces).substr(0, width);
}

std::vector<std::string> genJobRuns(const model::Job& job) {
    std::vector<std::string> runs;
    for (const Stage& stage : kStages)
        if (size_t n = stage.count(job)) runs.push_back(std::string(stage.label) + "(" + std::to_string(n) + ")");
    return runs;
}

std::pair<std::string, bool> buildExecutionPlan(engine::Engine& engine, const std::vector<std::string>& requestedJobs,
                                                size_t room) {
    const std::string separator = separatorLine();
    PlanText plan;
    PlanWalk walk(engine, plan);
    bool canExecute = true;
    // Counted first, then written: the two walks are the same.
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) plan.StartWriting(room);
        plan += separator;
        canExecute = true;
        for (const auto& name : requestedJobs) {
            canExecute = walk.Requested(name) && canExecute;
            plan += separator;
        }
    }
    return {plan.Take(), canExecute};
}

}  // namespace tw::cli
