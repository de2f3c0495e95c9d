/*
 * Fills in job arguments before they are needed, by walking from a named job through its pre and
 * post jobs, depth first. Each argument takes the job's own variable if set, then the engine's,
 * and only then a typed answer; the result is stored in the job's variables, where template
 * expansion finds it.
 */
#include "base/exit.h"
#include "engine/engine.h"
#include "tui/style.h"

namespace tw::engine {

void Engine::CollectArgs(const std::string& jobName) {
    auto [job, found] = GetJob(jobName);
    if (!found) {
        Print("Job " + jobName + " not found\n");
        return;
    }
    ReadArgsIntoJobVars(*job);
    if (job->JobsPre)
        for (auto name : model::StringList(*job->JobsPre)) CollectArgs(std::string(name));
    if (job->JobsPost)
        for (auto name : model::StringList(*job->JobsPost)) CollectArgs(std::string(name));
}

void Engine::ReadArgsIntoJobVars(Job& job) {
    if (!job.Arguments) return;
    for (const auto& [name, defPtr] : *job.Arguments) {
        // Presence counts, not content: an empty value also suppresses the prompt, and a second
        // call for the same job doesn't ask again.
        if (job.Variables && job.Variables->count(name)) continue;
        auto fromEngine = Variables.find(name);
        if (fromEngine != Variables.end()) {
            if (!job.Variables) job.Variables.emplace();
            job.Variables->Set(name, fromEngine->second);
            continue;
        }
        // An argument may have a null definition; the empty one still gives it a prompt.
        static const model::ArgumentDefinition kEmpty;
        const model::ArgumentDefinition& def = defPtr ? *defPtr : kEmpty;

        std::string label = tui::Green(tui::Bold("[" + job.Name + "]"));
        std::string prompt =
            label + " " + tui::Gray(name) + " (" + def.Description + ") [" + tui::LightYellow(def.Default) + "]";
        if (def.Allowed) {
            std::string allowed;
            for (size_t i = 0; i < def.Allowed->size(); ++i) {
                if (i) allowed += ", ";
                allowed += (*def.Allowed)[i];
            }
            allowed = tui::FormatByText(allowed, def.Default, tui::Italic);
            prompt += " {" + allowed + "}";
        }
        prompt += ": ";
        Print(prompt);

        std::string value = lines_.ReadLine();
        // The default is checked like typed input: with default "dev" and allowed "test, prod",
        // pressing Enter ends the run with status 1.
        if (value.empty()) value = def.Default;
        if (def.Allowed) {
            bool ok = false;
            for (const auto& a : *def.Allowed) ok = ok || a == value;
            if (!ok) {
                Print(tui::Red("Value " + value + " not allowed\n"));
                RequestExit(1);
            }
        }
        if (!job.Variables) job.Variables.emplace();
        job.Variables->Set(name, value);
    }
}

}  // namespace tw::engine
