// The OpenSSH agent of Windows listens on a named pipe. The handle is opened
// for overlapped I/O, as the agent's own clients do; every transfer still
// completes before it returns, unless the first interrupt comes first.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <chrono>
#include <thread>

#include "platform/agent_transport.h"
#include "platform/interrupt.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide.h"

namespace tw::platform {

namespace {

using win32::ErrorText;
using win32::OwnedHandle;

constexpr auto kBusyRetry = std::chrono::milliseconds(10);
constexpr auto kBusyLimit = std::chrono::seconds(2);
// Not a system error code (those stay below 2^29): a transfer ended by an interrupt.
constexpr DWORD kInterrupted = 0xE0000001;

class PipeStream : public ByteStream {
public:
    PipeStream(OwnedHandle pipe, OwnedHandle event) : pipe_(std::move(pipe)), event_(std::move(event)) {}

    std::pair<size_t, MaybeError> Read(char* buf, size_t n) override {
        if (n == 0) return {0, std::nullopt};
        DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1 << 20));
        DWORD got = 0;
        DWORD err = transfer(false, buf, want, got);
        // The agent closed its end: end of input. A message longer than the
        // buffer arrives in parts; the part read so far is ours.
        if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF || err == ERROR_PIPE_NOT_CONNECTED)
            return {0, std::nullopt};
        if (err == kInterrupted) return {0, Error("read from SSH agent: interrupted")};
        if (err != 0 && err != ERROR_MORE_DATA)
            return {0, Error(std::string("read from SSH agent: ") + ErrorText(err))};
        return {got, std::nullopt};
    }

    std::pair<size_t, MaybeError> Write(std::string_view data) override {
        size_t done = 0;
        while (done < data.size()) {
            DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1 << 20));
            DWORD put = 0;
            DWORD err = transfer(true, const_cast<char*>(data.data() + done), chunk, put);
            if (err == kInterrupted) return {done, Error("write to SSH agent: interrupted")};
            if (err != 0) return {done, Error(std::string("write to SSH agent: ") + ErrorText(err))};
            done += put;
        }
        return {done, std::nullopt};
    }

private:
    // One overlapped transfer, waited for together with the first
    // interrupt. Returns 0, the error code, or kInterrupted.
    DWORD transfer(bool write, char* buf, DWORD n, DWORD& count) {
        OVERLAPPED ov{};
        ov.hEvent = event_.get();
        ResetEvent(ov.hEvent);
        BOOL ok = write ? WriteFile(pipe_.get(), buf, n, nullptr, &ov) : ReadFile(pipe_.get(), buf, n, nullptr, &ov);
        if (!ok) {
            DWORD err = GetLastError();
            if (err != ERROR_IO_PENDING) return err;
            HANDLE wake = reinterpret_cast<HANDLE>(InterruptWaitHandle());
            HANDLE both[2] = {ov.hEvent, wake};
            while (wake && WaitForMultipleObjects(2, both, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
                if (Interrupted()) {
                    // The buffer must stay ours until the system lets go of it.
                    CancelIoEx(pipe_.get(), &ov);
                    GetOverlappedResult(pipe_.get(), &ov, &count, TRUE);
                    return kInterrupted;
                }
                // Set once and never reset: held interrupts must not make this spin.
                wake = nullptr;
            }
        }
        if (!GetOverlappedResult(pipe_.get(), &ov, &count, TRUE)) return GetLastError();
        return 0;
    }

    OwnedHandle pipe_;
    OwnedHandle event_;
};

}  // namespace

Result<std::unique_ptr<ByteStream>> newAgentConnection() {
    const std::string path = kAgentPipePath;
    const std::wstring wpath = win32::Widen(path);
    auto deadline = std::chrono::steady_clock::now() + kBusyLimit;
    OwnedHandle pipe;
    for (;;) {
        pipe.reset(CreateFileW(wpath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS, nullptr));
        if (pipe) break;
        DWORD err = GetLastError();
        if (err != ERROR_PIPE_BUSY) return Error("open " + path + ": " + ErrorText(err));
        // All instances are taken by other clients; one frees up soon.
        if (std::chrono::steady_clock::now() + kBusyRetry > deadline)
            return Error("open " + path + ": timed out: the pipe stayed busy for 2s");
        if (Interrupted()) return Error("open " + path + ": interrupted");
        HANDLE wake = reinterpret_cast<HANDLE>(InterruptWaitHandle());
        if (wake) {
            if (WaitForSingleObject(wake, static_cast<DWORD>(kBusyRetry.count())) == WAIT_OBJECT_0 && Interrupted())
                return Error("open " + path + ": interrupted");
        } else {
            std::this_thread::sleep_for(kBusyRetry);
        }
    }
    OwnedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return Error("open " + path + ": " + win32::LastErrorText());
    return std::unique_ptr<ByteStream>(new PipeStream(std::move(pipe), std::move(event)));
}

}  // namespace tw::platform
