#include "model/job.h"

namespace tw::model {

MaybeError Job::Overwrite(const Job& o, const MachineFacts& machine) {
    if (!o.Name.empty()) return Error("cannot overwrite job name");
    if (o.Conditional) return Error("cannot overwrite job conditional");

    if (o.Shell) Shell = o.Shell;
    if (o.If) If = o.If;
    if (o.AllowFail) AllowFail = true;
    if (!o.WorkDir.empty()) WorkDir = o.WorkDir;
    if (o.JobsPre) JobsPre = o.JobsPre;
    if (o.JobsPost) JobsPost = o.JobsPost;
    if (o.JobsFinalize) JobsFinalize = o.JobsFinalize;
    if (o.ScriptPre) {
        ScriptPre = o.ScriptPre;
        EntryLines.ScriptPre = o.EntryLines.ScriptPre;
    }
    if (o.Script) {
        Script = o.Script;
        EntryLines.Script = o.EntryLines.Script;
    }
    if (o.ScriptPost) {
        ScriptPost = o.ScriptPost;
        EntryLines.ScriptPost = o.EntryLines.ScriptPost;
    }
    if (o.ScriptFinalize) {
        ScriptFinalize = o.ScriptFinalize;
        EntryLines.ScriptFinalize = o.EntryLines.ScriptFinalize;
    }
    if (o.Variables) Variables = o.Variables;
    if (o.VariablesExcluded) VariablesExcluded = o.VariablesExcluded;
    if (o.Foreach) Foreach = o.Foreach;

    // Copies above stay in place even though arguments are refused.
    if (o.Arguments) return Error("cannot overwrite job arguments");

    // Complete the job's copy of the shell, never the overwrite record itself,
    // so a repeated application starts from the record as written.
    if (o.Shell) Shell->SetDefaults(machine);
    return std::nullopt;
}

}  // namespace tw::model
