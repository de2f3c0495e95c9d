#pragma once
// The records of the job file. Every list, map and reference field keeps
// "absent" apart from "present and empty": several rules test presence.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tw::model {

// Variable name -> value. Ordered, so every listing derived from it is stable.
using VariableMap = std::map<std::string, std::string>;
using StringList = std::vector<std::string>;

struct Shell {
    std::string Type;
    std::string Image;
    std::string UidGid;
    std::optional<StringList> BootCommand;
    std::string Server;
    bool Interactive = false;

    // Fills empty fields; applying it twice changes nothing.
    void SetDefaults();
};

struct ArgumentDefinition {
    std::string Description;
    std::string Default;
    std::optional<StringList> Allowed;
};

using ArgumentMap = std::map<std::string, std::shared_ptr<ArgumentDefinition>>;

struct Conditional;

struct Job {
    std::string Name;
    std::optional<model::Shell> Shell;
    std::optional<std::vector<VariableMap>> If;
    // A null list entry is kept as a null pointer.
    std::optional<std::vector<std::shared_ptr<model::Conditional>>> Conditional;
    bool AllowFail = false;
    std::string WorkDir;
    std::optional<StringList> JobsPre;
    std::optional<StringList> JobsPost;
    std::optional<StringList> JobsFinalize;
    std::optional<StringList> ScriptPre;
    std::optional<StringList> Script;
    std::optional<StringList> ScriptPost;
    std::optional<StringList> ScriptFinalize;
    std::optional<VariableMap> Variables;
    std::optional<StringList> VariablesExcluded;
    std::optional<std::vector<VariableMap>> Foreach;
    std::optional<ArgumentMap> Arguments;

    void SetDefaults();
    // Copies the given fields of an overwrite record into this job.
    MaybeError Overwrite(const Job& overwrite);
};

struct Conditional {
    std::optional<std::vector<VariableMap>> If;
    std::shared_ptr<Job> Overwrite;
};

using JobMap = std::map<std::string, Job>;

}  // namespace tw::model
