#include "platform/posix/fd_wait.h"

#include <algorithm>
#include <cerrno>

#include "platform/interrupt.h"
#include "platform/posix/sys_error.h"

namespace tw::platform::posix {

namespace {

constexpr size_t kMostDescriptors = 16;

bool interruptCounts(InterruptWatch watch) {
    switch (watch) {
    case InterruptWatch::Armed: return Interrupted();
    case InterruptWatch::Any: return InterruptArrived();
    case InterruptWatch::None: return false;
    }
    return false;
}

int wakeFd(InterruptWatch watch) {
    switch (watch) {
    case InterruptWatch::Armed: return static_cast<int>(InterruptWaitHandle());
    case InterruptWatch::Any: return AnyInterruptWakeFd();
    case InterruptWatch::None: return -1;
    }
    return -1;
}

int millisUntil(WaitClock::time_point deadline) {
    if (deadline == kNoDeadline) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - WaitClock::now()).count();
    // Long waits are cut into a minute each, so the count fits poll's int.
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

}  // namespace

Result<WaitEnd> WaitUntil(pollfd* fds, size_t count, InterruptWatch watch, WaitClock::time_point deadline) {
    if (count > kMostDescriptors) return Error("wait: too many descriptors");
    pollfd all[kMostDescriptors + 1];
    for (;;) {
        if (interruptCounts(watch)) return WaitEnd::Interrupted;
        std::copy(fds, fds + count, all);
        // The pipe stays readable once written; interrupts held since then
        // must not make an Armed wait a busy loop.
        all[count] = {watch == InterruptWatch::Armed && InterruptArrived() ? -1 : wakeFd(watch), POLLIN, 0};
        int rc = ::poll(all, static_cast<nfds_t>(count + 1), millisUntil(deadline));
        if (rc < 0) {
            if (errno == EINTR) continue;
            return SysError("poll", errno);
        }
        bool ready = false;
        for (size_t i = 0; i < count; ++i) {
            fds[i].revents = all[i].revents;
            ready = ready || all[i].revents != 0;
        }
        if (ready) return WaitEnd::Ready;
        if (rc == 0 && WaitClock::now() >= deadline) return WaitEnd::TimedOut;
        // Woken by the pipe or a minute's slice: look at the interrupt again.
    }
}

Result<WaitEnd> WaitFd(int fd, short events, int limitMs, bool interruptible) {
    pollfd p{fd, events, 0};
    return WaitUntil(&p, 1, interruptible ? InterruptWatch::Armed : InterruptWatch::None,
                     DeadlineIn(std::chrono::milliseconds(limitMs)));
}

WaitClock::time_point DeadlineIn(std::chrono::milliseconds limit) {
    return limit.count() < 0 ? kNoDeadline : WaitClock::now() + limit;
}

}  // namespace tw::platform::posix
