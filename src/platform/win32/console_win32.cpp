// The standard streams. Text is UTF-8 inside the program. A stream that is a
// console is written with WriteConsoleW (and read with ReadConsoleW), so the
// console shows the characters whatever its code page; a redirected stream
// gets and gives the bytes unchanged.
//
// Our output is coloured with ANSI sequences. A console that does not
// interpret them by default (the classic console host) is switched to
// ENABLE_VIRTUAL_TERMINAL_PROCESSING when the writer is first used, and
// switched back when the program ends. The bytes themselves are never
// filtered: where the switch is refused (old systems), the sequences show.
//
// A write must not outlast an interrupt by long: a reader that takes nothing
// (a pager at its prompt, a console with a selection in progress) would hold
// the run, finalize and all. From the first interrupt a watch thread cuts
// short any write that has waited kStalledOutputGrace, and the stream counts
// as lost, as one whose reader went away.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/console.h"
#include "platform/win32/cancellable_io.h"
#include "platform/win32/console_input.h"
#include "platform/win32/console_modes.h"
#include "platform/win32/wide.h"

namespace tw::platform {

namespace {

std::atomic<bool> gOutputLost{false};

bool isConsole(HANDLE h, DWORD* mode = nullptr) {
    DWORD m = 0;
    if (h == nullptr || h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &m)) return false;
    if (mode) *mode = m;
    return true;
}

// Length of a UTF-8 sequence cut off at the end of data, to be held back
// until the rest arrives; 0 when data ends on a whole character.
size_t incompleteTail(std::string_view data) {
    size_t n = data.size();
    for (size_t back = 1; back <= 3 && back <= n; ++back) {
        auto c = static_cast<unsigned char>(data[n - back]);
        if ((c & 0xC0) == 0x80) continue;  // continuation byte: look further back
        size_t need = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
        return need > back ? back : 0;
    }
    return 0;
}

// The writes in progress on our two streams, where the watch finds them.
// Never freed: the watch may look at them while the program ends.
win32::CancellableIo* const gWrites[2] = {new win32::CancellableIo, new win32::CancellableIo};

class StdWriter : public Writer {
public:
    StdWriter(DWORD which, win32::CancellableIo& writes) : handle_(GetStdHandle(which)), writes_(writes) {
        DWORD mode = 0;
        console_ = isConsole(handle_, &mode);
        if (console_ && !(mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
            if (SetConsoleMode(handle_, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
                restoreMode_ = mode;
                restore_ = true;
            }
        }
    }
    ~StdWriter() override {
        if (restore_) SetConsoleMode(handle_, restoreMode_);
    }

    // A stream we were started without is the null device, as on POSIX
    // hosts. The first failed write is reported to its caller; from then on
    // the stream is gone and later writes are dropped (see OutputLost).
    std::pair<size_t, MaybeError> Write(std::string_view data) override {
        if (handle_ == nullptr || handle_ == INVALID_HANDLE_VALUE || lost_.load()) return {data.size(), std::nullopt};
        std::lock_guard<std::mutex> lock(mu_);
        // Lost while this waited for the write before it.
        if (lost_.load()) return {data.size(), std::nullopt};
        auto result = console_ ? writeConsole(data) : writeFile(data);
        if (result.second && writes_.Cancelled())
            result.second = Error("write: no reader took the output for " +
                                  std::to_string(kStalledOutputGrace.count() / 1000) + " s after the interrupt");
        if (result.second) {
            lost_.store(true);
            gOutputLost.store(true);
        }
        return result;
    }

private:
    std::pair<size_t, MaybeError> writeFile(std::string_view data) {
        size_t done = 0;
        while (done < data.size()) {
            DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1 << 30));
            DWORD n = 0;
            BOOL ok = FALSE;
            DWORD err = ERROR_OPERATION_ABORTED;
            writes_.Run([&] {
                ok = WriteFile(handle_, data.data() + done, chunk, &n, nullptr);
                if (!ok) err = GetLastError();
            });
            done += n;
            if (!ok) return {done, Error("write: " + win32::ErrorText(err))};
        }
        return {done, std::nullopt};
    }

    std::pair<size_t, MaybeError> writeConsole(std::string_view data) {
        std::string text = std::move(carry_);
        carry_.clear();
        text.append(data);
        size_t keep = incompleteTail(text);
        carry_.assign(text, text.size() - keep, keep);
        text.resize(text.size() - keep);
        std::wstring wide = win32::Widen(text);
        size_t done = 0;
        while (done < wide.size()) {
            // The console host copes badly with very long single writes.
            DWORD chunk = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 8192));
            DWORD n = 0;
            BOOL ok = FALSE;
            DWORD err = ERROR_OPERATION_ABORTED;
            writes_.Run([&] {
                ok = WriteConsoleW(handle_, wide.data() + done, chunk, &n, nullptr);
                if (!ok) err = GetLastError();
            });
            if (!ok) return {0, Error("write: " + win32::ErrorText(err))};
            if (n == 0) return {0, Error("write: console accepted nothing")};
            done += n;
        }
        return {data.size(), std::nullopt};
    }

    std::mutex mu_;
    HANDLE handle_;
    win32::CancellableIo& writes_;
    std::atomic<bool> lost_{false};
    bool console_ = false;
    bool restore_ = false;
    DWORD restoreMode_ = 0;
    std::string carry_;
};

class StdReader : public Reader {
public:
    StdReader() : handle_(GetStdHandle(STD_INPUT_HANDLE)) { console_ = isConsole(handle_); }

    std::pair<size_t, MaybeError> Read(char* buf, size_t n) override {
        if (n == 0) return {0, std::nullopt};
        if (handle_ == nullptr || handle_ == INVALID_HANDLE_VALUE) return {0, std::nullopt};
        std::lock_guard<std::mutex> lock(mu_);
        if (console_) return readConsole(buf, n);
        DWORD got = 0;
        DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1 << 30));
        if (!ReadFile(handle_, buf, want, &got, nullptr)) {
            DWORD err = GetLastError();
            // The writer of a pipe went away: that is the end of our input.
            if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return {0, std::nullopt};
            return {0, Error("read: " + win32::ErrorText(err))};
        }
        return {got, std::nullopt};
    }

private:
    std::pair<size_t, MaybeError> readConsole(char* buf, size_t n) {
        if (!input_.HasPending()) {
            if (input_.Ended()) return {0, std::nullopt};
            if (!input_.Fill(handle_)) return {0, Error("read: " + win32::LastErrorText())};
        }
        return {input_.Take(buf, n), std::nullopt};
    }

    std::mutex mu_;
    HANDLE handle_;
    bool console_ = false;
    win32::ConsoleInput input_;
};

// The input mode to put back, for the control handler's thread as much as
// for the runner. gSavedInputMode is written before gRawInput is published;
// whoever takes gRawInput back restores, so it happens once.
std::atomic<DWORD> gSavedInputMode{0};
std::atomic<HANDLE> gRawInput{nullptr};

}  // namespace

namespace win32 {

void KeepInputMode(HANDLE input, DWORD mode) {
    gSavedInputMode.store(mode);
    gRawInput.store(input);
}

void ForgetInputMode() { gRawInput.store(nullptr); }

}  // namespace win32

void RestoreTerminalModes() {
    HANDLE input = gRawInput.exchange(nullptr);
    if (input) SetConsoleMode(input, gSavedInputMode.load());
}

namespace win32 {

void WatchStalledOutput() {
    static std::once_flag started;
    std::call_once(started, [] {
        const ULONGLONG interrupted = GetTickCount64();
        const auto grace = static_cast<ULONGLONG>(kStalledOutputGrace.count());
        try {
            std::thread([=] {
                for (;;) {
                    Sleep(100);
                    ULONGLONG now = GetTickCount64();
                    if (now < interrupted + grace) continue;
                    // Repeated at every turn: a write may just be starting
                    // when the cancel comes.
                    for (CancellableIo* writes : gWrites) writes->Cancel(now - grace);
                }
            }).detach();
        } catch (const std::system_error&) {
            // No thread: writes wait as they would without an interrupt.
        }
    });
}

}  // namespace win32

Writer& StdoutWriter() {
    static StdWriter w(STD_OUTPUT_HANDLE, *gWrites[0]);
    return w;
}
Writer& StderrWriter() {
    static StdWriter w(STD_ERROR_HANDLE, *gWrites[1]);
    return w;
}
Reader& StdinReader() {
    static StdReader r;
    return r;
}
bool StdoutIsTerminal() { return isConsole(GetStdHandle(STD_OUTPUT_HANDLE)); }

bool StdoutAndStderrAreOneFile() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE), err = GetStdHandle(STD_ERROR_HANDLE);
    if (!out || !err || out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE) return false;
    if (out == err || (isConsole(out) && isConsole(err))) return true;
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    if (!GetFileInformationByHandle(out, &a) || !GetFileInformationByHandle(err, &b)) return false;
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

bool OutputLost() { return gOutputLost.load(); }

// Handles need nothing: a missing one reads as end of input and writes to
// it are dropped, as with the null device; no handle we open can take its
// place.
MaybeError EnsureStandardStreams() { return std::nullopt; }

}  // namespace tw::platform
