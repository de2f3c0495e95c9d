#include "cli/commands.h"

namespace tw::cli {

void showJobs(const flagLoader& loader, Console& console) {
    std::string file;
    loader([&](FlagSet& fs) {
        fs.String(&file, "f", "./tarnwick.yml", "tarnwick file");
        fs.SetUsage([&fs, &console] {
            console.out.Write("Usage: tarnwick " + ColorizeCmd("show-jobs") + " [-f <tarnwick file>]\n");
            fs.PrintDefaults();
        });
    });
    // Only the keys matter here, in the order the file gives them: no names
    // or defaults are applied.
    JobFile jobs = loadTarnwickFile(file, console);
    std::string out;
    for (const auto& name : jobs.order) out += name + "\n";
    if (!out.empty()) console.out.Write(out);
}

}  // namespace tw::cli
