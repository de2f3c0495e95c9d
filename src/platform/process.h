#pragma once
// Starting a program and waiting for it. The executors build a Command, the
// launcher finds the program, starts it with the null device as input, copies
// its two output streams into the given writers (both at once, until each
// ends) and reports how it ended. The pseudo-terminal runner reuses the same record.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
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
    // the null device. Shared: what the child leaves running in the
    // background may write on after Run has returned (see kOutputGraceAfterExit).
    std::shared_ptr<Writer> Stdout;
    std::shared_ptr<Writer> Stderr;
    // The child's standard error goes into its standard output's pipe and
    // through Stdout (Stderr is not used): for two destinations that are one
    // file, where two pipes copied apart would reorder the lines.
    bool StderrToStdout = false;
    // Set by NewCommand when the program is not found; Run reports it first.
    MaybeError LookupError;
    // POSIX: start it with posix_spawn, the launcher's fall-back where its own
    // faster start is not available, even where it is.
    bool ForcePosixSpawn = false;
    // Called on a thread of its own when the first interrupt arrives while
    // the child runs, for a child that an interrupt alone does not stop (a
    // container's client, whose container ignores it); Run returns only once
    // it has returned. Null: the interrupt is only passed on.
    std::function<void()> OnInterrupt;
    // How long the child may run on after the first interrupt before it is
    // killed (with its group when it leads one); zero: as long as it likes
    // (a second interrupt still ends it).
    std::chrono::milliseconds InterruptedLimit{0};
    // A command run for our own housekeeping (a `docker stop`, a clean-up
    // after an interrupt): it leads a process group of its own, so a Ctrl-C
    // at the terminal does not end it; interrupts are not passed on to it;
    // the second interrupt kills it; and it is killed once Limit has passed.
    bool Cleanup = false;
    std::chrono::milliseconds Limit{0};
};

// How long the output of a child that has ended is still waited for while
// something it started in the background holds the pipes open. Such a
// process is not waited for (a server started with `&` would hold the next
// entry for ever): its pipes are handed to a relay of their own, which goes
// on copying what it writes until they close or EndBackgroundOutput is
// called, so it is never killed by a pipe nobody reads.
constexpr std::chrono::milliseconds kOutputGraceAfterExit{2000};

// Ends the relay of background output: what has arrived is written, the
// pipes are closed. Called when the run ends (the engine's end); a later Run
// starts the relay again.
void EndBackgroundOutput();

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

// Whether this host is Windows, whose own programs (wsl, powershell) the
// shell types name.
#if defined(_WIN32)
constexpr bool kHostIsWindows = true;
#else
constexpr bool kHostIsWindows = false;
#endif

}  // namespace tw::platform
