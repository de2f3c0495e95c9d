// Starting a child with CreateProcessW. The child inherits exactly three
// handles (the null device as input, the write ends of our two output pipes),
// named in PROC_THREAD_ATTRIBUTE_HANDLE_LIST: without the list it would also
// inherit whatever inheritable handle another thread of ours holds at that
// moment, and a copy of one of our pipe ends would keep the copy threads
// waiting for an end that never comes. It starts suspended and runs once it
// is in a job of its own (process_tree.h), so that the second interrupt and
// our end reach everything it starts.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <system_error>
#include <optional>
#include <thread>

#include "base/quote.h"
#include "platform/env_reduce.h"
#include "platform/environment.h"
#include "platform/interrupt.h"
#include "platform/launch.h"
#include "platform/process.h"
#include "platform/win32/cancellable_io.h"
#include "platform/win32/handle.h"
#include "platform/win32/process_tree.h"
#include "platform/win32/wide.h"
#include "platform/windows_cmdline.h"

namespace tw::platform {

namespace {

using win32::ErrorText;
using win32::LastErrorText;
using win32::OwnedHandle;

constexpr DWORD kCopyBuffer = 64 * 1024;

// Copies one output stream of the child into a writer on its own thread. The
// destructor joins, so every way out of Run waits for the copy; the write end
// of the pipe must be closed before that, or the copy never sees the end.
class Copier {
public:
    Copier() = default;
    Copier(const Copier&) = delete;
    Copier& operator=(const Copier&) = delete;
    ~Copier() { Join(); }

    OwnedHandle src;

    MaybeError Start(std::shared_ptr<Writer> dst) {
        done_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!done_) return Error("CreateEvent: " + LastErrorText());
        try {
            thread_ = std::thread([this, dst] { copy(dst.get()); });
        } catch (const std::system_error& e) {
            return Error(std::string("cannot start output copy: ") + e.what());
        }
        return std::nullopt;
    }
    // Set once the copy is over; nullptr when none was started.
    HANDLE Done() const { return thread_.joinable() ? done_.get() : nullptr; }
    // Stops reading: what the pipe still holds, or gets later, is not copied.
    // A write the copy is in runs to its end.
    void Stop() {
        if (!thread_.joinable()) return;
        reading_.Refuse();
        while (WaitForSingleObject(done_.get(), 0) != WAIT_OBJECT_0) {
            reading_.Cancel();
            WaitForSingleObject(done_.get(), 20);
        }
    }
    void Join() {
        if (thread_.joinable()) thread_.join();
    }
    const MaybeError& error() const { return err_; }
    void Rethrow() const {
        if (exc_) std::rethrow_exception(exc_);
    }

private:
    void copy(Writer* dst) {
        try {
            std::unique_ptr<char[]> buf(new char[kCopyBuffer]);
            for (;;) {
                DWORD n = 0;
                BOOL ok = FALSE;
                DWORD e = 0;
                if (!reading_.Run([&] {
                        ok = ReadFile(src.get(), buf.get(), kCopyBuffer, &n, nullptr);
                        if (!ok) e = GetLastError();
                    }))
                    break;
                if (!ok) {
                    // Every writer has closed its end: the stream is over.
                    // An aborted read was stopped (Stop).
                    if (e != ERROR_BROKEN_PIPE && !(e == ERROR_OPERATION_ABORTED && reading_.Cancelled()))
                        err_ = Error("read: " + ErrorText(e));
                    break;
                }
                if (n == 0 || err_) continue;
                // A writer that failed is not written again, but the pipe is
                // read on: a child that keeps writing is never cut off by us.
                auto [written, werr] = dst->Write(std::string_view(buf.get(), n));
                if (werr) err_ = std::move(werr);
            }
        } catch (...) {
            exc_ = std::current_exception();
        }
        // Stopped: a child that keeps writing gets a broken pipe instead of blocking.
        src.reset();
        SetEvent(done_.get());
    }

    std::thread thread_;
    OwnedHandle done_;
    win32::CancellableIo reading_;
    MaybeError err_;
    std::exception_ptr exc_;
};

SECURITY_ATTRIBUTES inheritable() {
    SECURITY_ATTRIBUTES sa{};
    sa.nLength = sizeof sa;
    sa.bInheritHandle = TRUE;
    return sa;
}

// The null device, as an inheritable handle.
Result<OwnedHandle> openNul(DWORD access) {
    SECURITY_ATTRIBUTES sa = inheritable();
    OwnedHandle h(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
    if (!h) return Error("open NUL: " + LastErrorText());
    return h;
}

// A pipe whose write end the child inherits and whose read end stays ours.
MaybeError outputPipe(OwnedHandle& readEnd, OwnedHandle& writeEnd) {
    SECURITY_ATTRIBUTES sa = inheritable();
    HANDLE r = nullptr, w = nullptr;
    if (!CreatePipe(&r, &w, &sa, 0)) return Error("pipe: " + LastErrorText());
    readEnd.reset(r);
    writeEnd.reset(w);
    if (!SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0)) return Error("pipe: " + LastErrorText());
    return std::nullopt;
}

class AttributeList {
public:
    AttributeList() = default;
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;
    ~AttributeList() {
        if (ready_) DeleteProcThreadAttributeList(List());
    }

    MaybeError Init(DWORD count) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, count, 0, &size);
        if (size == 0) return Error("attribute list: " + LastErrorText());
        buf_.reset(new char[size]);
        if (!InitializeProcThreadAttributeList(List(), count, 0, &size))
            return Error("attribute list: " + LastErrorText());
        ready_ = true;
        return std::nullopt;
    }
    LPPROC_THREAD_ATTRIBUTE_LIST List() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buf_.get()); }

private:
    std::unique_ptr<char[]> buf_;
    bool ready_ = false;
};

// A command made ready for CreateProcessW: checked (PrepareLaunch), in the
// system's wide strings, its working folder made absolute and known to exist.
struct Win32Launch {
    std::wstring application;
    // CreateProcessW may write into the command line: it is kept in a buffer.
    std::wstring commandLine;
    std::wstring environment;
    std::wstring dir;
    DWORD flags = EXTENDED_STARTUPINFO_PRESENT;
};

MaybeError prepare(const Command& cmd, Win32Launch& launch) {
    auto prepared = PrepareLaunch(cmd);
    if (!prepared) return prepared.error();
    launch.application = win32::Widen(cmd.Path);
    launch.commandLine = win32::Widen(MakeCmdLine(cmd.Args));
    if (prepared->ownEnvironment) {
        launch.environment = WindowsEnvBlock<std::wstring>(WithSystemRoot(prepared->env, Getenv("SYSTEMROOT")));
        launch.flags |= CREATE_UNICODE_ENVIRONMENT;
    }
    // Checked here so that a missing directory is reported as such, not as
    // a failure to start the program.
    if (!cmd.Dir.empty()) {
        std::wstring given = win32::Widen(cmd.Dir);
        std::wstring& dir = launch.dir;
        DWORD n = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
        if (n == 0) return Error("chdir " + cmd.Dir + ": " + LastErrorText());
        dir.resize(n);
        n = GetFullPathNameW(given.c_str(), n, dir.data(), nullptr);
        if (n == 0 || n >= dir.size()) return Error("chdir " + cmd.Dir + ": " + LastErrorText());
        dir.resize(n);
        DWORD attr = GetFileAttributesW(dir.c_str());
        if (attr == INVALID_FILE_ATTRIBUTES) return Error("chdir " + cmd.Dir + ": " + LastErrorText());
        if (!(attr & FILE_ATTRIBUTE_DIRECTORY)) return Error("chdir " + cmd.Dir + ": " + ErrorText(ERROR_DIRECTORY));
    }
    return std::nullopt;
}

// The child's three standard handles and the copies of its output. The
// copiers come first, so they are destroyed last: the child's ends close
// before their joins on every way out, which therefore cannot hang.
struct Streams {
    Copier outCopy, errCopy;
    OwnedHandle inRead, outWrite, errWrite;
};

MaybeError makeStreams(const Command& cmd, Streams& s) {
    auto input = openNul(GENERIC_READ);
    if (!input) return input.error();
    s.inRead = std::move(*input);
    if (cmd.Stdout) {
        if (auto err = outputPipe(s.outCopy.src, s.outWrite)) return err;
        if (auto err = s.outCopy.Start(cmd.Stdout)) return err;
    } else {
        auto nul = openNul(GENERIC_WRITE);
        if (!nul) return nul.error();
        s.outWrite = std::move(*nul);
    }
    if (cmd.StderrToStdout && cmd.Stdout) {
        // An inheritable handle of its own to the same pipe: each handle
        // appears once in the list of those the child inherits.
        HANDLE dup = nullptr;
        if (!DuplicateHandle(GetCurrentProcess(), s.outWrite.get(), GetCurrentProcess(), &dup, 0, TRUE,
                             DUPLICATE_SAME_ACCESS))
            return Error("DuplicateHandle: " + LastErrorText());
        s.errWrite = OwnedHandle(dup);
    } else if (cmd.Stderr) {
        if (auto err = outputPipe(s.errCopy.src, s.errWrite)) return err;
        if (auto err = s.errCopy.Start(cmd.Stderr)) return err;
    } else {
        auto nul = openNul(GENERIC_WRITE);
        if (!nul) return nul.error();
        s.errWrite = std::move(*nul);
    }
    return std::nullopt;
}

// Starts the child with exactly its three handles; it runs once it is in its
// job (a clean-up is left out of one, so that our end does not cut it short).
MaybeError start(const Command& cmd, Win32Launch& launch, Streams& s, win32::ProcessTree& tree, OwnedHandle& process,
                 DWORD* pid) {
    HANDLE inherit[3] = {s.inRead.get(), s.outWrite.get(), s.errWrite.get()};
    AttributeList attrs;
    if (auto err = attrs.Init(1)) return err;
    if (!UpdateProcThreadAttribute(attrs.List(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, sizeof inherit, nullptr,
                                   nullptr))
        return Error("attribute list: " + LastErrorText());

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = s.inRead.get();
    si.StartupInfo.hStdOutput = s.outWrite.get();
    si.StartupInfo.hStdError = s.errWrite.get();
    si.lpAttributeList = attrs.List();

    DWORD flags = launch.flags;
    if (!cmd.Cleanup) flags |= CREATE_SUSPENDED;
    PROCESS_INFORMATION pi{};
    BOOL ok = CreateProcessW(launch.application.c_str(), launch.commandLine.data(), nullptr, nullptr, TRUE, flags,
                             (flags & CREATE_UNICODE_ENVIRONMENT) ? launch.environment.data() : nullptr,
                             launch.dir.empty() ? nullptr : launch.dir.c_str(), &si.StartupInfo, &pi);
    DWORD startErr = ok ? 0 : GetLastError();
    // The child has its copies; ours would keep the pipes from ending.
    s.inRead.reset();
    s.outWrite.reset();
    s.errWrite.reset();
    if (!ok) return Error("exec " + Quote(cmd.Path) + ": " + ErrorText(startErr));
    process.reset(pi.hProcess);
    OwnedHandle thread(pi.hThread);
    *pid = pi.dwProcessId;
    if (!cmd.Cleanup)
        if (auto err = tree.Adopt(process.get(), thread.get())) return err;
    return std::nullopt;
}

// Waits for the child, calling the interrupt hook (once, on a thread of its
// own) and ending the child when its time is up, then for the copies of its
// output: for at most kOutputGraceAfterExit once it has ended.
MaybeError copyAndWait(const Command& cmd, Streams& s, HANDLE process, DWORD pid, win32::ProcessTree& tree) {
    using Clock = std::chrono::steady_clock;
    MaybeError waitErr;
    DWORD code = 0;
    {
        // A second Ctrl+C terminates the child with us (its whole tree, see
        // above).
        std::optional<InterruptForwarding> forwarding;
        std::optional<HousekeepingGuard> housekeeping;
        if (cmd.Cleanup) housekeeping.emplace(static_cast<int>(pid));
        else forwarding.emplace(static_cast<int>(pid), false);
        auto wake = reinterpret_cast<HANDLE>(InterruptWaitHandle());
        bool watching = !cmd.Cleanup && wake && (cmd.OnInterrupt || cmd.InterruptedLimit.count() > 0);
        std::optional<Clock::time_point> killAt;
        if (cmd.Limit.count() > 0) killAt = Clock::now() + cmd.Limit;
        std::thread hook;
        HANDLE waits[2] = {process, wake};
        for (;;) {
            DWORD timeout = INFINITE;
            if (killAt) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(*killAt - Clock::now()).count();
                timeout = left > 0 ? static_cast<DWORD>(left) : 0;
            }
            DWORD got = WaitForMultipleObjects(watching ? 2 : 1, waits, FALSE, timeout);
            if (got == WAIT_OBJECT_0) break;
            if (got == WAIT_OBJECT_0 + 1) {
                // The event stays set: looked at once.
                watching = false;
                if (cmd.InterruptedLimit.count() > 0) {
                    auto at = Clock::now() + cmd.InterruptedLimit;
                    killAt = killAt ? std::min(*killAt, at) : at;
                }
                if (cmd.OnInterrupt) {
                    try {
                        hook = std::thread(cmd.OnInterrupt);
                    } catch (const std::system_error&) {
                        cmd.OnInterrupt();
                    }
                }
                continue;
            }
            if (got == WAIT_TIMEOUT) {
                // Its time is up: the whole tree of an entry, the process of
                // a clean-up.
                if (!tree.Terminate()) TerminateProcess(process, 1);
                killAt.reset();
                continue;
            }
            waitErr = Error("wait: " + LastErrorText());
            break;
        }
        if (hook.joinable()) hook.join();
        if (!waitErr && !GetExitCodeProcess(process, &code)) waitErr = Error("wait: " + LastErrorText());
    }
    // The child has ended. Something it left running may hold the pipes
    // open for ever: its output is copied for a grace, then no longer.
    HANDLE copies[2];
    DWORD count = 0;
    for (HANDLE done : {s.outCopy.Done(), s.errCopy.Done()})
        if (done) copies[count++] = done;
    if (count > 0 && WaitForMultipleObjects(count, copies, TRUE, static_cast<DWORD>(kOutputGraceAfterExit.count())) ==
                         WAIT_TIMEOUT) {
        s.outCopy.Stop();
        s.errCopy.Stop();
    }
    s.outCopy.Join();
    s.errCopy.Join();
    s.outCopy.Rethrow();
    s.errCopy.Rethrow();

    if (waitErr) return waitErr;
    if (code != 0) return Error(ExitStatusText(code));
    if (s.outCopy.error()) return s.outCopy.error();
    if (s.errCopy.error()) return s.errCopy.error();
    return std::nullopt;
}

}  // namespace

MaybeError Run(const Command& cmd) {
    Win32Launch launch;
    if (auto err = prepare(cmd, launch)) return err;
    Streams streams;
    if (auto err = makeStreams(cmd, streams)) return err;
    // The entry's job, known to the control handler while the child runs.
    win32::ProcessTree tree;
    OwnedHandle process;
    DWORD pid = 0;
    if (auto err = start(cmd, launch, streams, tree, process, &pid)) return err;
    return copyAndWait(cmd, streams, process.get(), pid, tree);
}

// On Windows a pipe nobody reads only fails the writes into it (no signal
// ends the writer), so output held past the grace is cut there as before:
// there is no relay to end.
void EndBackgroundOutput() {}

}  // namespace tw::platform
