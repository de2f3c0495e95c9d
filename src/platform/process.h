#pragma once
// Starting a program and waiting for it. The executors build a Command, the
// launcher finds the program, starts it with the null device as input, copies
// its two output streams into the given writers (both at once, until each
// ends) and reports how it ended. The pseudo-terminal runner reuses the same record.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace tw::platform {

struct Command {
    // The program as the caller wrote it, for messages.
    std::string Name;
    // What is started: the search result, or Name itself when it holds a
    // path separator.
    std::string Path;
    // Argument list; Args[0] is the program as written.
    std::vector<std::string> Args;
    // "name=value" entries; absent means the child inherits our environment.
    // A present list is reduced (see env_reduce.h) before the start.
    std::optional<std::vector<std::string>> Env;
    // Working directory; empty means ours. A relative one is taken from ours.
    std::string Dir;
    // Destinations of the child's two output streams; null sends a stream to
    // the null device.
    Writer* Stdout = nullptr;
    Writer* Stderr = nullptr;
    // The child's standard error goes into its standard output's pipe and
    // through Stdout (Stderr is not used): for two destinations that are one
    // file, where two pipes copied apart would reorder the lines.
    bool StderrToStdout = false;
    // Set by NewCommand when the program is not found; Run reports it first.
    MaybeError LookupError;
    // POSIX: start it with posix_spawn, the launcher's fall-back where its own
    // faster start is not available, even where it is.
    bool ForcePosixSpawn = false;
    // Called on the waiting thread when the first interrupt arrives while the
    // child runs, and again every kInterruptRepeat while it runs on: for a
    // child that an interrupt alone does not stop (a container's client,
    // whose container ignores it). Null: the interrupt is only passed on.
    std::function<void()> OnInterrupt;
    // A command run on purpose after an interrupt (a clean-up): interrupts are
    // not passed on to it, so the first one does not end it as well.
    bool Cleanup = false;
};

// How long the output of a child that has ended is still copied while
// something it started in the background holds the pipes open: such a
// process is not waited for (a server started with `&` would hold the next
// entry for ever), and what it writes after that is not shown.
constexpr std::chrono::milliseconds kOutputGraceAfterExit{2000};

// How often OnInterrupt is called again while the child runs on.
constexpr std::chrono::milliseconds kInterruptRepeat{3000};

// A command for the program `name` with the given arguments (after argv[0]).
// A name without a path separator is searched on this process's own PATH.
Command NewCommand(const std::string& name, const std::vector<std::string>& args);

// Starts the command, waits for it and for both output copies (for at most
// kOutputGraceAfterExit once it has ended). No error for
// exit code 0; otherwise the text of ExitStatusText, a signal ("signal:
// killed"), the lookup error, an environment, directory or start error, or
// the error of a writer when the program itself succeeded.
MaybeError Run(const Command& cmd);

// "exit status N": decimal, or "0x" and lower-case hex from 65536 up, as the
// 32-bit exit codes of Windows are usually read that way.
std::string ExitStatusText(uint32_t code);

// The launcher's message for a program missing from the search path.
std::string NotFoundText(const std::string& name);

}  // namespace tw::platform
