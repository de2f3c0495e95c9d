#pragma once
// A blocking read or write on a synchronous handle (a pipe, the console) that
// another thread may cut short. Windows offers no wait with a timeout for such
// a call; CancelSynchronousIo ends the one the thread is in, which then fails
// with ERROR_OPERATION_ABORTED.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <mutex>

namespace tw::platform::win32 {

class CancellableIo {
public:
    CancellableIo() = default;
    CancellableIo(const CancellableIo&) = delete;
    CancellableIo& operator=(const CancellableIo&) = delete;
    ~CancellableIo() { end(); }

    // Runs call() (a ReadFile, a WriteFile) on this thread where Cancel can
    // reach it. False without calling it once Cancel has been called.
    template <class Call>
    bool Run(Call&& call) {
        if (!begin()) return false;
        call();
        end();
        return true;
    }

    // Ends the call running now, if it began at or before the given tick
    // (GetTickCount64), and refuses every later one. A call may be just about
    // to block when the cancel comes and miss it: callers repeat until the
    // thread they wait for is done. True when a call was running.
    bool Cancel(ULONGLONG begunBy = ~0ULL) {
        std::lock_guard<std::mutex> lock(mu_);
        if (!thread_ || since_ > begunBy) return false;
        cancelled_ = true;
        CancelSynchronousIo(thread_);
        return true;
    }

    // Refuses every later call; the running one, if any, runs on.
    void Refuse() {
        std::lock_guard<std::mutex> lock(mu_);
        cancelled_ = true;
    }

    bool Cancelled() const {
        std::lock_guard<std::mutex> lock(mu_);
        return cancelled_;
    }

private:
    bool begin() {
        std::lock_guard<std::mutex> lock(mu_);
        if (cancelled_) return false;
        HANDLE self = nullptr;
        // A real handle: GetCurrentThread's pseudo handle means the caller.
        if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                             DUPLICATE_SAME_ACCESS))
            self = nullptr;
        thread_ = self;
        since_ = GetTickCount64();
        return true;
    }
    void end() {
        std::lock_guard<std::mutex> lock(mu_);
        if (thread_) CloseHandle(thread_);
        thread_ = nullptr;
    }

    mutable std::mutex mu_;
    HANDLE thread_ = nullptr;
    ULONGLONG since_ = 0;
    bool cancelled_ = false;
};

}  // namespace tw::platform::win32
