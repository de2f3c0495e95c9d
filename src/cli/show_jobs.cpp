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
    // Only the keys matter here: no names or defaults are applied.
    model::JobMap jobs = loadTarnwickFile(file, console);
    std::string out;
    for (const auto& entry : jobs) out += entry.first + "\n";
    if (!out.empty()) console.out.Write(out);
}

}  // namespace tw::cli
