#include <variant>

#include "model/job.h"
#include "model/job_fields.h"

namespace tw::model {

namespace {

MaybeError refused(const JobField& field) { return Error("cannot overwrite job " + std::string(field.key)); }

// Replaces the job's whole value of one field (script entries with their
// lines); nothing is merged. A boolean only ever becomes true: false in the
// record is indistinguishable from leaving the key out.
void copyField(Job& job, const Job& from, const JobField& field) {
    std::visit([&](auto member) { job.*member = from.*member; }, field.member);
}

}  // namespace

MaybeError Job::Overwrite(const Job& o, const MachineFacts& machine) {
    if (!o.Name.empty()) return Error("cannot overwrite job name");
    for (const auto& field : kJobFields)
        if (field.overwrite == OverwriteRule::RefuseFirst && HoldsField(o, field)) return refused(field);

    for (const auto& field : kJobFields)
        if (field.overwrite == OverwriteRule::Copy && HoldsField(o, field)) copyField(*this, o, field);

    // Copies above stay in place even though these are refused.
    for (const auto& field : kJobFields)
        if (field.overwrite == OverwriteRule::RefuseLast && HoldsField(o, field)) return refused(field);

    // Complete the job's copy of the shell, never the overwrite record itself,
    // so a repeated application starts from the record as written.
    if (o.Shell) Shell->SetDefaults(machine);
    return std::nullopt;
}

}  // namespace tw::model
