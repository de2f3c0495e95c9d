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

#include <exception>
#include <memory>
#include <system_error>
#include <optional>
#include <thread>

#include "base/quote.h"
#include "platform/env_reduce.h"
#include "platform/environment.h"
#include "platform/interrupt.h"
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

    MaybeError Start(Writer* dst) {
        done_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!done_) return Error("CreateEvent: " + LastErrorText());
        try {
            thread_ = std::thread([this, dst] { copy(dst); });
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
                if (n == 0) continue;
                auto [written, werr] = dst->Write(std::string_view(buf.get(), n));
                if (werr) {
                    err_ = std::move(werr);
                    break;
                }
            }
        } catch (...) {
            exc_ = std::current_exception();
        }
        // A child that keeps writing gets a broken pipe instead of blocking.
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

bool holdsNul(const std::string& s) { return s.find('\0') != std::string::npos; }

}  // namespace

MaybeError Run(Command& cmd) {
    if (cmd.LookupError) return cmd.LookupError;
    if (cmd.Path.empty()) return Error("exec: no command");
    auto application = win32::WidenNoNul(cmd.Path);
    if (!application) return Error("exec: program name contains NUL");
    for (const auto& a : cmd.Args)
        if (holdsNul(a)) return Error("exec: argument contains NUL");
    // CreateProcessW may write into the command line: keep it in a buffer.
    std::wstring commandLine = win32::Widen(MakeCmdLine(cmd.Args));

    std::wstring environment;
    DWORD flags = EXTENDED_STARTUPINFO_PRESENT;
    if (cmd.Env) {
        auto reduced = ReduceEnv(*cmd.Env, Getenv("SYSTEMROOT"));
        if (!reduced) return reduced.error();
        environment = WindowsEnvBlock<std::wstring>(*reduced);
        flags |= CREATE_UNICODE_ENVIRONMENT;
    }

    // Checked here so that a missing directory is reported as such, not as
    // a failure to start the program.
    std::wstring dir;
    if (!cmd.Dir.empty()) {
        if (holdsNul(cmd.Dir)) return Error("chdir: directory name contains NUL");
        std::wstring given = win32::Widen(cmd.Dir);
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

    // Declared before the child's ends: those close first on every way out,
    // so the copiers' joins in their destructors cannot hang.
    Copier outCopy, errCopy;
    auto input = openNul(GENERIC_READ);
    if (!input) return input.error();
    OwnedHandle inRead = std::move(*input);
    OwnedHandle outWrite, errWrite;
    if (cmd.Stdout) {
        if (auto err = outputPipe(outCopy.src, outWrite)) return err;
        if (auto err = outCopy.Start(cmd.Stdout)) return err;
    } else {
        auto nul = openNul(GENERIC_WRITE);
        if (!nul) return nul.error();
        outWrite = std::move(*nul);
    }
    const bool oneStream = cmd.StderrToStdout && cmd.Stdout;
    if (oneStream) {
        // An inheritable handle of its own to the same pipe: each handle
        // appears once in the list of those the child inherits.
        HANDLE dup = nullptr;
        if (!DuplicateHandle(GetCurrentProcess(), outWrite.get(), GetCurrentProcess(), &dup, 0, TRUE,
                             DUPLICATE_SAME_ACCESS))
            return Error("DuplicateHandle: " + LastErrorText());
        errWrite = OwnedHandle(dup);
    } else if (cmd.Stderr) {
        if (auto err = outputPipe(errCopy.src, errWrite)) return err;
        if (auto err = errCopy.Start(cmd.Stderr)) return err;
    } else {
        auto nul = openNul(GENERIC_WRITE);
        if (!nul) return nul.error();
        errWrite = std::move(*nul);
    }

    HANDLE inherit[3] = {inRead.get(), outWrite.get(), errWrite.get()};
    AttributeList attrs;
    if (auto err = attrs.Init(1)) return err;
    if (!UpdateProcThreadAttribute(attrs.List(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, sizeof inherit, nullptr,
                                   nullptr))
        return Error("attribute list: " + LastErrorText());

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = inRead.get();
    si.StartupInfo.hStdOutput = outWrite.get();
    si.StartupInfo.hStdError = errWrite.get();
    si.lpAttributeList = attrs.List();

    // Held until the job has it, so that nothing it starts escapes the job;
    // a clean-up is left out of one, so that our end does not cut it short.
    if (!cmd.Cleanup) flags |= CREATE_SUSPENDED;
    PROCESS_INFORMATION pi{};
    BOOL ok = CreateProcessW(application->c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
                             cmd.Env ? environment.data() : nullptr, dir.empty() ? nullptr : dir.c_str(),
                             &si.StartupInfo, &pi);
    DWORD startErr = ok ? 0 : GetLastError();
    inRead.reset();
    outWrite.reset();
    errWrite.reset();
    if (!ok) return Error("exec " + Quote(cmd.Path) + ": " + ErrorText(startErr));
    OwnedHandle process(pi.hProcess);
    OwnedHandle thread(pi.hThread);
    win32::ProcessTree tree;
    if (!cmd.Cleanup)
        if (auto err = tree.Adopt(process.get(), thread.get())) return err;
    thread.reset();

    MaybeError waitErr;
    DWORD code = 0;
    {
        // A second Ctrl+C terminates the child with us (its whole tree, see
        // above).
        std::optional<InterruptForwarding> forwarding;
        if (!cmd.Cleanup) forwarding.emplace(static_cast<int>(pi.dwProcessId), false);
        auto wake = reinterpret_cast<HANDLE>(InterruptWaitHandle());
        bool hooked = cmd.OnInterrupt && !cmd.Cleanup && wake;
        HANDLE waits[2] = {process.get(), wake};
        DWORD timeout = INFINITE;
        for (;;) {
            DWORD got = WaitForMultipleObjects(hooked ? 2 : 1, waits, FALSE, timeout);
            if (got == WAIT_OBJECT_0) break;
            if (got == WAIT_OBJECT_0 + 1 || got == WAIT_TIMEOUT) {
                // The event stays set: from now on the hook is called again
                // at intervals while the child runs on.
                cmd.OnInterrupt();
                hooked = false;
                timeout = static_cast<DWORD>(kInterruptRepeat.count());
                continue;
            }
            waitErr = Error("wait: " + LastErrorText());
            break;
        }
        if (!waitErr && !GetExitCodeProcess(process.get(), &code)) waitErr = Error("wait: " + LastErrorText());
    }
    // The child has ended. Something it left running may hold the pipes
    // open for ever: its output is copied for a grace, then no longer.
    HANDLE copies[2];
    DWORD count = 0;
    for (HANDLE done : {outCopy.Done(), errCopy.Done()})
        if (done) copies[count++] = done;
    if (count > 0 && WaitForMultipleObjects(count, copies, TRUE, static_cast<DWORD>(kOutputGraceAfterExit.count())) ==
                         WAIT_TIMEOUT) {
        outCopy.Stop();
        errCopy.Stop();
    }
    outCopy.Join();
    errCopy.Join();
    outCopy.Rethrow();
    errCopy.Rethrow();

    if (waitErr) return waitErr;
    if (code != 0) return Error(ExitStatusText(code));
    if (outCopy.error()) return outCopy.error();
    if (errCopy.error()) return errCopy.error();
    return std::nullopt;
}

}  // namespace tw::platform
