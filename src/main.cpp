// The entry: registers the executors, then runs the command the words name.
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "base/exit.h"
#include "cli/commands.h"
#include "executors/register.h"
#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/interrupt.h"
#include "tui/style.h"

// TARNWICK_VERSION and TARNWICK_COMPILE_DATE, written by the build.
#include "build_info.h"

namespace {

tw::cli::BuildInfo buildInfo() { return {TARNWICK_COMPILE_DATE, TARNWICK_VERSION}; }

}  // namespace

namespace {

// What a command's status becomes: output we could not deliver turns a
// success into a failure (a listing cut short is not a listing).
int finalStatus(int status) { return status == 0 && tw::platform::OutputLost() ? 1 : status; }

}  // namespace

int main(int argc, char** argv) {
    // Before anything is printed, and once: a NO_COLOR given later with -e
    // reaches the jobs, not our own output.
    tw::tui::SetStyling(tw::tui::StylingWanted(tw::platform::Getenv("NO_COLOR")));
    // Before anything opens a file or socket: none may land on 0, 1 or 2.
    auto streamsErr = tw::platform::EnsureStandardStreams();
    auto signalsErr = tw::platform::InstallInterruptHandlers();
    tw::Console console{tw::platform::StdoutWriter(), tw::platform::StderrWriter(), tw::platform::StdinReader(),
                        tw::platform::StdoutAndStderrAreOneFile()};
    for (const auto& err : {streamsErr, signalsErr}) {
        if (!err) continue;
        console.out.Write(tw::tui::Red(err->Text()) + "\n");
        return 1;
    }
    try {
        tw::executors::RegisterAll();
        // On Windows the words come from the wide command line, as UTF-8.
        auto all = tw::platform::CommandLineArgs(argc, argv);
        std::vector<std::string> words(all.begin() + (all.empty() ? 0 : 1), all.end());
        tw::cli::Command command = tw::cli::Dispatch(words, buildInfo, console);
        if (!command) {
            tw::cli::PrintUsage(console);
            return finalStatus(0);
        }
        command();
        return finalStatus(0);
    } catch (const tw::ExitRequest& e) {
        return finalStatus(e.status);
    } catch (const std::bad_alloc&) {
        console.out.Write(tw::tui::Red("out of memory") + "\n");
        return 1;
    } catch (const std::exception& e) {
        console.out.Write(tw::tui::Red(e.what()) + "\n");
        return 1;
    } catch (...) {
        console.out.Write(tw::tui::Red("unexpected failure") + "\n");
        return 1;
    }
}
