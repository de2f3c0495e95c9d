/*
 * Turns the command line's words into a callable command and builds usage texts. Dispatch settles
 * the command word and makes a loader over its own copy of the words; no flag is parsed until that
 * loader is called with a definer.
 */
#include "cli/commands.h"

#include "tui/style.h"

namespace tw::cli {

std::string ColorizeCmd(const std::string& word) { return tui::Blue(tui::Italic(word)); }

std::function<void()> noFlagsUsage(const std::string& word, Console& console) {
    // word is copied, but console is held by reference and must outlive the returned function.
    return [word, &console] { console.out.Write("command " + ColorizeCmd(word) + " has no flags\n"); };
}

void PrintUsage(Console& console) {
    console.out.Write("Usage: tarnwick " + ColorizeCmd("command") + " [flags]\n" + "       tarnwick [<flags of " +
                      ColorizeCmd("run") + " cmd>] <job>...\n" +
                      "\n"
                      "Commands:\n" +
                      "  " + ColorizeCmd("run") + " - Run tarnwick jobs (can be omitted for compatibility)\n" + "  " +
                      ColorizeCmd("gen") + " - Generate completion script\n" + "  " + ColorizeCmd("show-jobs") +
                      " - Show tarnwick jobs\n" + "  " + ColorizeCmd("version") + " - Show tarnwick version\n");
}

Command Dispatch(const std::vector<std::string>& words, const BuildInfoProvider& buildInfo, Console& console) {
    if (words.empty()) return {};
    std::vector<std::string> all = words;
    const std::string& first = all[0];
    // The words build test become run build test, so all[0] is a command name from here on. The
    // insertion can invalidate first, so all[0] is read anew below.
    if (first != "run" && first != "gen" && first != "show-jobs" && first != "version") all.insert(all.begin(), "run");

    // Captures all by value because the loader outlives this call.
    flagLoader loader = [all, &console](const flagDefiner& definer) {
        auto set = std::make_unique<FlagSet>(all[0], console);
        definer(*set);
        set->Parse(std::vector<std::string>(all.begin() + 1, all.end()));
        return set;
    };

    const std::string command = all[0];
    if (command == "gen") return [loader, &console] { genCompletionScript(loader, console); };
    if (command == "show-jobs") return [loader, &console] { showJobs(loader, console); };
    if (command == "version") return [loader, buildInfo, &console] { version(loader, buildInfo, console); };
    return [loader, buildInfo, &console] { run(loader, buildInfo, console); };
}

}  // namespace tw::cli
