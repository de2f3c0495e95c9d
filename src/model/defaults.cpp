#include "model/job.h"
#include "platform/lookpath.h"

namespace tw::model {

void Shell::SetDefaults() {
    if (Type.empty()) {
        Type = "powershell";
        // PowerShell 7 is preferred wherever it is installed.
        if (platform::LookPath("pwsh")) Type = "pwsh";
    }
    // A boot command given in the file, even an empty one, is the user's choice.
    if (BootCommand) return;
    if (Type == "bash") {
        BootCommand = Interactive ? StringList{"wsl", "--exec", "bash", "-c", "-i"}
                                  : StringList{"wsl", "--exec", "bash", "-c"};
    } else if (Type == "pwsh") {
        BootCommand = StringList{"pwsh", "-noprofile", "-Command"};
    } else if (Type == "powershell") {
        BootCommand = StringList{"powershell", "-noprofile", "-Command"};
    } else {
        BootCommand = StringList{"bash", "-c"};
    }
}

void Job::SetDefaults() {
    if (!Shell) Shell.emplace();
    Shell->SetDefaults();
    if (!Variables) Variables.emplace();
    if (WorkDir.empty()) WorkDir.push_back('.');  // (not `= "."`: GCC 12 warns falsely, -Wrestrict)
}

}  // namespace tw::model
