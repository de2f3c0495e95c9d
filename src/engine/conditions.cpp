#include "base/exit.h"
#include "engine/engine.h"
#include "tui/style.h"

namespace tw::engine {

namespace {

// Every name of the entry must hold exactly the entry's value; a name the
// view lacks holds the empty text. An entry without names matches.
bool entryMatches(const model::PackedVariableMap& entry, const VariableMap& view) {
    for (const auto& [name, expected] : entry) {
        auto it = view.find(name);
        const std::string& actual = it == view.end() ? std::string() : it->second;
        if (actual != expected) return false;
    }
    return true;
}

}  // namespace

bool Engine::evaluateIfCondition(Job& job) {
    if (!job.If) return true;
    VariableMap view = aggregateEnvVars(job);
    for (const auto& entry : *job.If)
        if (entryMatches(entry, view)) return true;
    return false;
}

void Engine::evaluateConditionalField(Job& job) {
    if (!job.Conditional) return;
    VariableMap view = aggregateEnvVars(job);
    // Hold the entries: the overwrite below must not pull them from under us.
    auto conditionals = *job.Conditional;
    for (const auto& cond : conditionals) {
        // An entry written as null has no condition and never matches.
        if (!cond || !cond->If) continue;
        for (const auto& entry : *cond->If) {
            if (!entryMatches(entry, view)) continue;
            if (cond->Overwrite) {
                // A job file that asks for an impossible overwrite is a mistake
                // the user must see, not something to run half-applied.
                if (auto err = job.Overwrite(*cond->Overwrite, Machine)) {
                    Print(tui::Red("Job " + job.Name + " cannot be overwritten: " + err->Text()) + "\n");
                    RequestExit(1);
                }
            }
            return;
        }
    }
}

}  // namespace tw::engine
