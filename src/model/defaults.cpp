#include "model/job.h"

namespace tw::model {

void Shell::SetDefaults(const MachineFacts& machine) {
    if (Type.empty()) {
        // PowerShell 7 is preferred wherever it is installed.
        Type = machine.PwshOnPath ? "pwsh" : "powershell";
    }
    // A boot command given in the file, even an empty one, is the user's choice.
    if (BootCommand) return;
    if (Type == "bash") {
        BootCommand =
            Interactive ? StringList{"wsl", "--exec", "bash", "-c", "-i"} : StringList{"wsl", "--exec", "bash", "-c"};
    } else if (Type == "pwsh") {
        BootCommand = StringList{"pwsh", "-noprofile", "-Command"};
    } else if (Type == "powershell") {
        BootCommand = StringList{"powershell", "-noprofile", "-Command"};
    } else {
        BootCommand = StringList{"bash", "-c"};
    }
}

void Job::SetDefaults(const MachineFacts& machine) {
    if (!Shell) Shell.emplace();
    Shell->SetDefaults(machine);
    if (!Variables) Variables.emplace();
    if (WorkDir.empty()) WorkDir.push_back('.');  // (not `= "."`: GCC 12 warns falsely, -Wrestrict)
}

void PrepareJobs(JobMap& jobs, const MachineFacts& machine) {
    for (auto& [name, job] : jobs) {
        job.Name = name;
        job.SetDefaults(machine);
    }
}

}  // namespace tw::model
