#pragma once
// The one way the POSIX side waits: on some descriptors together with the
// interrupt's wake pipe, until a deadline. Every blocking spot (the output
// copies, the terminal relay, sockets, the agent, our own output) waits
// here, so what an interrupt does to a wait is decided in one place.
#include <poll.h>

#include <chrono>
#include <cstddef>

#include "base/error.h"
#include "platform/tcp.h"

namespace tw::platform::posix {

using WaitClock = std::chrono::steady_clock;
constexpr WaitClock::time_point kNoDeadline = WaitClock::time_point::max();

// Which interrupt ends a wait besides its descriptors.
enum class InterruptWatch {
    None,
    // One that counts for Interrupted(): not while the failure path holds
    // interrupts, whose own waits must not end at it.
    Armed,
    // Any that has arrived, held or not. It stays arrived: a caller that
    // goes on waiting afterwards watches None.
    Any,
};

// Waits until one of fds is ready (its revents say how), the watched
// interrupt has arrived, or deadline has passed. Negative descriptors are
// skipped. An interrupt already there ends the wait at once.
Result<WaitEnd> WaitUntil(pollfd* fds, size_t count, InterruptWatch watch, WaitClock::time_point deadline);

// The same for one descriptor, with a limit in milliseconds (-1: none).
Result<WaitEnd> WaitFd(int fd, short events, int limitMs, bool interruptible);

// The deadline limit from now, or none for a negative limit.
WaitClock::time_point DeadlineIn(std::chrono::milliseconds limit);

// The read end of the interrupt pipe whether interrupts are held or not:
// readable once any interrupt has arrived. -1 before the handlers are
// installed.
int AnyInterruptWakeFd();

// Our terminal has hung up, found by its end of input: that counts as a
// SIGHUP, once. The kernel's own SIGHUP for the same hang-up, which may come
// before or after, is not counted again (it would end us as a second one).
void NoteTerminalHangUp();

}  // namespace tw::platform::posix
