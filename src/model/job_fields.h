#pragma once
// The keys of a job body, in field order, with the member each one fills.
// Decoding, the dump and overwrites walk this one table, so a new field is
// added here and in Job, and nowhere else in the model.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "model/job.h"

namespace tw::model {

// The member behind a key. Its type says how the value is decoded, dumped
// and tested for presence.
using JobMember =
    std::variant<Optional<model::Shell> Job::*, Optional<std::vector<PackedVariableMap>> Job::*,
                 Optional<std::vector<std::shared_ptr<model::Conditional>>> Job::*, bool Job::*, std::string Job::*,
                 Optional<StringList> Job::*, Optional<PackedVariableMap> Job::*, Optional<ArgumentMap> Job::*>;

// What Job::Overwrite does with a field the overwrite record holds.
enum class OverwriteRule {
    Copy,         // replaces the job's value
    RefuseFirst,  // refused before anything is copied; the job stays unchanged
    RefuseLast,   // refused after every copy; the copies stay
};

struct JobField {
    std::string_view key;
    JobMember member;
    // Script lists: the line of each entry is kept with it.
    bool entries = false;
    OverwriteRule overwrite = OverwriteRule::Copy;
};

// Every field of Job that the file holds, in field order (the dump's order).
// Name is not among them: it is never read from or written to the file.
inline constexpr std::array<JobField, 16> kJobFields{{
    {"shell", &Job::Shell},
    {"if", &Job::If},
    {"conditional", &Job::Conditional, false, OverwriteRule::RefuseFirst},
    {"allowFail", &Job::AllowFail},
    {"workDir", &Job::WorkDir},
    {"jobs:pre", &Job::JobsPre},
    {"jobs:post", &Job::JobsPost},
    {"jobs:finalize", &Job::JobsFinalize},
    {"script:pre", &Job::ScriptPre, true},
    {"script", &Job::Script, true},
    {"script:post", &Job::ScriptPost, true},
    {"script:finalize", &Job::ScriptFinalize, true},
    {"variables", &Job::Variables},
    {"variablesExcluded", &Job::VariablesExcluded},
    {"foreach", &Job::Foreach},
    {"arguments", &Job::Arguments, false, OverwriteRule::RefuseLast},
}};

// The older name of "jobs:pre". Read only by the job hook, which refuses a
// body holding both; never written.
inline constexpr std::string_view kJobsPreAlias = "jobs";

// The table entry of key, or null when no field has it (the alias included).
inline const JobField* FindJobField(std::string_view key) {
    for (const auto& field : kJobFields)
        if (field.key == key) return &field;
    return nullptr;
}

// Whether an overwrite record holds a field: a list, map or record when
// present (even empty), a text when not empty, a boolean when true.
inline bool HoldsField(const Job& job, const JobField& field) {
    return std::visit(
        [&job](auto member) {
            const auto& value = job.*member;
            using T = std::remove_cvref_t<decltype(value)>;
            if constexpr (std::is_same_v<T, bool>) return value;
            else if constexpr (std::is_same_v<T, std::string>) return !value.empty();
            else return value.has_value();
        },
        field.member);
}

}  // namespace tw::model
