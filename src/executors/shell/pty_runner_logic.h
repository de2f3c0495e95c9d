#pragma once
// Running one prepared command inside a Windows pseudo console, written
// against ConPtyOps so the decisions (sizes, command line, environment block,
// what is released when, when to fall back to a plain run) hold on any host.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "platform/conpty_ops.h"
#include "platform/process.h"

namespace tw::executors::conpty {

// The runner speaks in the operations' own terms.
using platform::conpty::ConPtyOps;
using platform::conpty::Handle;
using platform::conpty::ProcessInformation;
using platform::conpty::StartupInfoEx;

inline constexpr size_t kCopyBufferSize = size_t{32} * 1024;

inline constexpr std::array<std::string_view, 4> necessaryFunctions = {
    "CreatePseudoConsole",
    "ClosePseudoConsole",
    "InitializeProcThreadAttributeList",
    "UpdateProcThreadAttribute",
};

// The start-up probe: every function is looked up, even after one is
// missing, and the answer is whether all were found.
bool ProbeConPty(ConPtyOps& ops);

// One pseudo-console run. Owns the console, the four pipe ends and the two
// copying tasks; Close releases each exactly once.
class Pty {
public:
    explicit Pty(ConPtyOps& ops) : ops_(ops) {}
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    ~Pty() { Close(); }

    Handle hPc = 0;
    std::optional<ProcessInformation> processInfo;
    Handle cmdIn = 0;   // write end of the input pipe: keyboard input for the console
    Handle cmdOut = 0;  // read end of the output pipe: what the console renders
    Handle ptyIn = 0;   // read end of the input pipe, given to the console
    Handle ptyOut = 0;  // write end of the output pipe, given to the console
    int32_t width = 80;
    int32_t height = 40;

    // Width is checked first; a refused size leaves the stored one as it was.
    MaybeError SetDimensions(int32_t w, int32_t h);

    // Creates the console, starts the process in it and waits for it. The
    // flag is set when the process never started; the Pty is closed then.
    std::pair<MaybeError, bool> RunCmd(const platform::Command& cmd);

    // Releases the console, then ptyIn, ptyOut, cmdIn, cmdOut. The copying
    // tasks are stopped and joined after the console side is gone (so the
    // output task has read the console's last output) and before cmdIn and
    // cmdOut are released (so no task ever touches a released handle).
    void Close();

    std::pair<size_t, MaybeError> Read(char* buf, size_t n);
    std::pair<size_t, MaybeError> Write(const char* buf, size_t n);

    // Output task: console output to out (dropped when out is null, and
    // after out has failed). Input task: our standard input to the console.
    MaybeError StartCopying(Writer* out);

    // The first failure of the output task's writer; read it after Close.
    const MaybeError& CopyError() const { return copyError_; }

private:
    void stopCopying();
    void release(Handle& h);

    ConPtyOps& ops_;
    std::thread output_;
    std::thread input_;
    MaybeError copyError_;
};

Result<std::unique_ptr<Pty>> NewPty(ConPtyOps& ops, bool conPtyAvailable);

// The console input mode for relaying keys: no echo, no line editing, no
// Ctrl-C handling by our console (it becomes a key, which the pseudo console
// turns into an interrupt for its process), keys as terminal sequences.
// Every other bit stays as it was.
uint32_t RawInputMode(uint32_t mode);

// While the process runs, our console's input is raw (when it is a console);
// the mode it had comes back exactly, once, on every way out.
class RawInput {
public:
    explicit RawInput(ConPtyOps& ops) : ops_(ops) {}
    RawInput(const RawInput&) = delete;
    RawInput& operator=(const RawInput&) = delete;
    ~RawInput() { Restore(); }

    // Nothing changes when our input is not a console or refuses the mode.
    void Enter();
    void Restore();

private:
    ConPtyOps& ops_;
    std::optional<uint32_t> saved_;
};

// The whole interactive run. The flag tells the caller to drop the error and
// run the command plainly. A process that succeeded while its output could
// not be written fails with the writer's error. Our console's input is raw
// from just before the copying starts until after Close.
std::pair<MaybeError, bool> runInPty(ConPtyOps& ops, bool conPtyAvailable, const platform::Command& cmd);

// Items holding a space are wrapped in double quotes; nothing is escaped.
std::vector<std::string> encapsulate(const std::vector<std::string>& list);

// The program path and the arguments after argv[0], encapsulated and joined.
std::string pathWithArgs(const platform::Command& cmd);

// The startup information and the attribute list it points at; the list is
// deleted with the record.
class StartupInfo {
public:
    explicit StartupInfo(ConPtyOps& ops) : ops_(ops) {}
    StartupInfo(const StartupInfo&) = delete;
    StartupInfo& operator=(const StartupInfo&) = delete;
    ~StartupInfo();

    StartupInfoEx info;

private:
    friend Result<std::unique_ptr<StartupInfo>> createStartupInfoEx(ConPtyOps& ops, Handle hpc);
    ConPtyOps& ops_;
    std::unique_ptr<std::max_align_t[]> list_;
    bool initialized_ = false;
};

Result<std::unique_ptr<StartupInfo>> createStartupInfoEx(ConPtyOps& ops, Handle hpc);

// Starts the process attached to the console hpc. An empty workDir passes no
// directory; an absent env passes no block.
Result<ProcessInformation> createProcess(ConPtyOps& ops, Handle hpc, const std::string& commandLine,
                                         const std::string& workDir,
                                         const std::optional<std::vector<std::string>>& env);

}  // namespace tw::executors::conpty
