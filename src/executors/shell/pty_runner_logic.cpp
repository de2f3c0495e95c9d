/*
 * Runs one command inside a Windows pseudo console, relaying its output and our keys, or tells the
 * caller to run it plainly instead. runInPty leads: it makes the pipes, sizes the console from the
 * visible window, starts the copying threads, then blocks in RunCmd until the process ends.
 * Copying has to start first, because nothing else empties the output pipe. Handles live in the
 * Pty with zero meaning none, so Close can be repeated on every path. The flag comes back true
 * only while no process has started, so a fallback cannot run the command twice.
 */
#include "executors/shell/pty_runner_logic.h"

#include <system_error>

#include "base/text.h"
#include "base/utf8.h"
#include "platform/windows_cmdline.h"

namespace tw::executors::conpty {

using namespace platform::conpty;

bool ProbeConPty(ConPtyOps& ops) {
    bool all = true;
    for (auto name : necessaryFunctions)
        if (!ops.HasFunction("kernel32.dll", name)) all = false;
    return all;
}

std::vector<std::string> encapsulate(const std::vector<std::string>& list) {
    std::vector<std::string> out;
    out.reserve(list.size());
    for (const auto& item : list) out.push_back(item.find(' ') == std::string::npos ? item : "\"" + item + "\"");
    return out;
}

// Path stands in for Args[0], which is dropped. Path C:\my tools\sh.exe with Args {sh, -c, echo
// hi} gives "C:\my tools\sh.exe" -c "echo hi". The size test keeps begin() + 1 from stepping past
// the end of an empty Args.
std::string pathWithArgs(const platform::Command& cmd) {
    std::vector<std::string> items;
    items.reserve(cmd.Args.size() + 1);
    items.push_back(cmd.Path);
    if (cmd.Args.size() > 1) items.insert(items.end(), cmd.Args.begin() + 1, cmd.Args.end());
    std::string line;
    bool first = true;
    for (const auto& item : encapsulate(items)) {
        if (!first) line += ' ';
        first = false;
        line += item;
    }
    return line;
}

// The body runs before the members are destroyed, so list_ still holds its memory when the
// attribute list is deleted.
StartupInfo::~StartupInfo() {
    if (initialized_) ops_.DeleteProcThreadAttributeList(list_.get());
}

Result<std::unique_ptr<StartupInfo>> createStartupInfoEx(ConPtyOps& ops, Handle hpc) {
    auto si = std::make_unique<StartupInfo>(ops);
    auto size = ops.AttributeListSize(1);
    if (!size) return size.error();
    // The byte count is rounded up to whole max_align_t units so the buffer is aligned for
    // whatever the list holds: with 16-byte units, 48 bytes take 3 units and 50 take 4.
    size_t units = (*size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
    si->list_.reset(new std::max_align_t[units > 0 ? units : 1]);
    if (auto err = ops.InitializeProcThreadAttributeList(si->list_.get(), 1, *size)) return *err;
    // Set only after the initialisation succeeded; on the earlier returns the destructor must not
    // delete a list that was never set up.
    si->initialized_ = true;
    if (auto err =
            ops.UpdateProcThreadAttribute(si->list_.get(), 0, kProcThreadAttributePseudoConsole, hpc, sizeof(Handle)))
        return *err;
    // The size has to be that of the extended record, since createProcess passes the flag
    // announcing one.
    si->info.cb = static_cast<uint32_t>(sizeof(StartupInfoEx));
    si->info.dwFlags = kStartfUseStdHandles;
    si->info.lpAttributeList = si->list_.get();
    return si;
}

Result<ProcessInformation> createProcess(ConPtyOps& ops, Handle hpc, const std::string& commandLine,
                                         const std::string& workDir,
                                         const std::optional<std::vector<std::string>>& env) {
    CreateProcessArgs args;
    // Windows reads the command line up to the first NUL, so a NUL inside it would silently cut
    // off the rest of the command.
    if (HoldsNul(commandLine)) return Error("command line contains NUL");
    args.commandLine = Utf8ToUtf16(commandLine);
    if (!workDir.empty()) {
        if (HoldsNul(workDir)) return Error("working directory contains NUL");
        args.currentDirectory = Utf8ToUtf16(workDir);
    }

    // args only points into this record, so si has to stay alive until CreateProcessW has
    // returned.
    auto si = createStartupInfoEx(ops, hpc);
    if (!si) return si.error();
    args.startupInfo = &(*si)->info;

    // Declared outside the branch below because args.environment keeps a pointer to it until the
    // call.
    std::vector<char16_t> block;
    args.creationFlags = kExtendedStartupInfoPresent;
    if (env) {
        // A NUL inside an entry would end it early in the block and smuggle
        // the rest in as a variable of its own.
        for (const auto& e : *env)
            if (HoldsNul(e)) return Error("environment variable contains NUL");
        block = platform::WindowsEnvBlock<std::vector<char16_t>>(*env);
        args.environment = &block;
        // The block is UTF-16; without this flag Windows would take it for ANSI text.
        args.creationFlags |= kCreateUnicodeEnvironment;
    }
    // The child reaches its console through the attribute list. Inheriting handles could give it
    // copies of our pipe ends, and a pipe does not report its end while a copy of its write end is
    // open.
    args.inheritHandles = false;
    return ops.CreateProcessW(args);
}

Result<std::unique_ptr<Pty>> NewPty(ConPtyOps& ops, bool conPtyAvailable) {
    if (!conPtyAvailable) return Error("ConPTY is not available");
    auto pty = std::make_unique<Pty>(ops);
    if (auto err = ops.CreatePipe(pty->ptyIn, pty->cmdIn)) return Error("CreatePipe: " + err->Text());
    if (auto err = ops.CreatePipe(pty->cmdOut, pty->ptyOut)) {
        pty->Close();
        return Error("CreatePipe: " + err->Text());
    }
    return pty;
}

// With the Windows bit values, a mode of 0x1F7 loses processed, line and echo input (0x7) and
// gains terminal input (0x200), giving 0x3F0.
uint32_t RawInputMode(uint32_t mode) {
    return (mode & ~(kEnableProcessedInput | kEnableLineInput | kEnableEchoInput)) | kEnableVirtualTerminalInput;
}

void RawInput::Enter() {
    // A second Enter would otherwise save the raw mode as the one to go back to.
    if (saved_) return;
    auto mode = ops_.GetConsoleInputMode();
    if (!mode) return;
    if (ops_.SetConsoleInputMode(RawInputMode(*mode))) return;
    // Saved only once the change has taken effect, so Restore undoes nothing that was not done.
    saved_ = *mode;
}

void RawInput::Restore() {
    if (!saved_) return;
    // A console that refuses its mode back has gone away with its window:
    // there is nothing left to restore, and nobody to tell.
    static_cast<void>(ops_.SetConsoleInputMode(*saved_));
    saved_.reset();
}

MaybeError Pty::SetDimensions(int32_t w, int32_t h) {
    if (w <= 0) return Error("width must be greater than 0");
    if (h <= 0) return Error("height must be greater than 0");
    width = w;
    height = h;
    return std::nullopt;
}

std::pair<MaybeError, bool> Pty::RunCmd(const platform::Command& cmd) {
    // A program the search did not find must not be left to the wider search
    // of CreateProcessW (which looks in the current directory first); the
    // plain run reports the lookup error.
    if (cmd.LookupError) {
        Close();
        return {cmd.LookupError, true};
    }

    // Width goes in the low 16 bits and height in the high 16: 120 by 30 becomes 0x001E0078. The
    // casts through uint16_t keep a sign bit of the width from spreading into the height.
    uint32_t size = static_cast<uint16_t>(static_cast<int16_t>(width)) |
                    static_cast<uint32_t>(static_cast<uint16_t>(static_cast<int16_t>(height))) << 16;
    Handle hpc = 0;
    if (auto err = ops_.CreatePseudoConsole(size, ptyIn, ptyOut, 0, hpc)) {
        Close();
        return {err, true};
    }
    hPc = hpc;

    auto pi = createProcess(ops_, hPc, pathWithArgs(cmd), cmd.Dir, cmd.Env);
    if (!pi) {
        Close();
        return {Error("Failed to create console process: " + pi.error().Text()), true};
    }
    processInfo = *pi;
    // Nothing here uses the thread; the process handle is kept until its
    // exit code has been read.
    release(processInfo->hThread);

    // The process exists from here on, so even a failed wait or an unreadable exit code returns a
    // false flag and is reported as the command's own result.
    MaybeError result;
    if (auto err = ops_.WaitForSingleObject(processInfo->hProcess, kInfinite)) {
        result = err;
    } else {
        uint32_t exitCode = 0;
        auto code = ops_.GetExitCodeProcess(processInfo->hProcess);
        if (!code) {
            result = code.error();
        } else {
            exitCode = *code;
            if (exitCode != 0) result = Error("process exited with code " + std::to_string(exitCode));
        }
    }
    release(processInfo->hProcess);
    return {result, false};
}

void Pty::release(Handle& h) {
    if (h == 0) return;
    ops_.CloseHandle(h);
    h = 0;
}

// The output task sits in a read of cmdOut that ends only when the write side is gone, so the
// console and ptyOut have to go before stopCopying joins it. Each handle is zeroed as it is
// released and joined threads are no longer joinable, which makes a second call, such as the
// destructor's, do nothing.
void Pty::Close() {
    if (hPc != 0) {
        ops_.ClosePseudoConsole(hPc);
        hPc = 0;
    }
    release(ptyIn);
    release(ptyOut);
    stopCopying();
    release(cmdIn);
    release(cmdOut);
}

std::pair<size_t, MaybeError> Pty::Read(char* buf, size_t n) { return ops_.ReadFile(cmdOut, buf, n); }

std::pair<size_t, MaybeError> Pty::Write(const char* buf, size_t n) { return ops_.WriteFile(cmdIn, buf, n); }

// If the second thread cannot be created, the first is already running; the caller must still let
// Close join it, as destroying a joinable std::thread terminates the program.
MaybeError Pty::StartCopying(Writer* out) {
    try {
        output_ = std::thread([this, out] {
            std::unique_ptr<char[]> buf(new char[kCopyBufferSize]);
            // A failing writer does not stop the reading: a process writing
            // into a full console that nobody reads would never end.
            for (;;) {
                auto [n, err] = Read(buf.get(), kCopyBufferSize);
                if (err || n == 0) return;
                if (!out || copyError_) continue;
                auto [w, werr] = out->Write(std::string_view(buf.get(), n));
                // copyError_ needs no lock: only this task touches it until Close has joined the
                // thread.
                if (werr) copyError_ = std::move(werr);
                else if (w < n) copyError_ = Error("short write");
            }
        });
        input_ = std::thread([this] {
            std::unique_ptr<char[]> buf(new char[kCopyBufferSize]);
            for (;;) {
                auto [n, err] = ops_.ReadInput(buf.get(), kCopyBufferSize);
                if (err || n == 0) return;
                auto [w, werr] = Write(buf.get(), n);
                if (werr || w < n) return;
            }
        });
    } catch (const std::system_error& e) {
        return Error(std::string("cannot start copying: ") + e.what());
    }
    return std::nullopt;
}

// The input task may be blocked waiting for a key, so it is told to stop before the join. The
// output task gets no such call and ends with the console's output.
void Pty::stopCopying() {
    if (input_.joinable()) {
        ops_.StopInput();
        input_.join();
    }
    if (output_.joinable()) output_.join();
}

std::pair<MaybeError, bool> runInPty(ConPtyOps& ops, bool conPtyAvailable, const platform::Command& cmd) {
    // Declared before the Pty so that it ends after it: the mode comes back
    // once the input task has stopped.
    RawInput keys(ops);
    auto made = NewPty(ops, conPtyAvailable);
    if (!made) return {made.error(), true};
    // The Pty closes itself on every way out.
    std::unique_ptr<Pty> pty = std::move(*made);

    auto info = ops.GetConsoleScreenBufferInfo();
    if (!info) return {info.error(), true};
    // The visible window, not the buffer with its scroll-back.
    const SmallRect& win = info->srWindow;
    // The window's edges are inclusive: Left 0 and Right 119 make 120 columns.
    auto w = static_cast<int16_t>(win.Right - win.Left + 1);
    auto h = static_cast<int16_t>(win.Bottom - win.Top + 1);
    if (auto err = pty->SetDimensions(w, h)) return {err, true};

    keys.Enter();
    if (auto err = pty->StartCopying(cmd.Stdout.get())) return {err, true};

    auto result = pty->RunCmd(cmd);
    // Joins the output task, after which CopyError is final. A failure of the process itself takes
    // precedence over it below.
    pty->Close();
    keys.Restore();
    if (!result.first && !result.second) result.first = pty->CopyError();
    return result;
}

}  // namespace tw::executors::conpty
