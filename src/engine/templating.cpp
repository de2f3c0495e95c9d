// Placeholder until the template engine lands: entries pass unchanged.
#include "engine/engine.h"

namespace tw::engine {

VariableMap Engine::aggregateEnvVars(const Job& job) const {
    VariableMap view = Variables;
    if (job.Variables)
        for (const auto& [k, v] : *job.Variables) view[k] = v;
    view["OS"] = "windows";
    view["ARCH"] = "amd64";
    return view;
}

std::function<std::string(const std::string&)> Engine::LookupVarFunc(const Job& job) const {
    return [this, &job](const std::string& name) -> std::string {
        if (job.Variables) {
            auto it = job.Variables->find(name);
            if (it != job.Variables->end()) return it->second;
        }
        auto it = Variables.find(name);
        return it == Variables.end() ? std::string() : it->second;
    };
}

std::string Engine::ExpandVarsWithTemplateEngine(const std::string& script, const Job&) { return script; }

}  // namespace tw::engine
