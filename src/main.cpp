// The entry: registers the executors, then runs the command the words name.
#include <exception>
#include <string>
#include <vector>

#include "base/exit.h"
#include "cli/commands.h"
#include "executors/register.h"
#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/interrupt.h"
#include "tui/style.h"

// TARNWICK_VERSION and TARNWICK_COMPILE_DATE, written by the build.
#include "build_info.h"

namespace {

tw::cli::BuildInfo buildInfo() { return {TARNWICK_COMPILE_DATE, TARNWICK_VERSION}; }

}  // namespace

int main(int argc, char** argv) {
    tw::platform::InstallInterruptHandlers();
    tw::Console console{tw::platform::StdoutWriter(), tw::platform::StderrWriter(), tw::platform::StdinReader()};
    try {
        tw::executors::RegisterAll();
        // On Windows the words come from the wide command line, as UTF-8.
        auto all = tw::platform::CommandLineArgs(argc, argv);
        std::vector<std::string> words(all.begin() + (all.empty() ? 0 : 1), all.end());
        tw::cli::Command command = tw::cli::Dispatch(words, buildInfo, console);
        if (!command) {
            tw::cli::PrintUsage(console);
            return 0;
        }
        command();
        return 0;
    } catch (const tw::ExitRequest& e) {
        return e.status;
    } catch (const std::exception& e) {
        console.out.Write(tw::tui::Red(e.what()) + "\n");
        return 1;
    } catch (...) {
        console.out.Write(tw::tui::Red("unexpected failure") + "\n");
        return 1;
    }
}
