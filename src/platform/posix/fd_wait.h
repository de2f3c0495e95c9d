#pragma once
// Waiting on one descriptor together with the interrupt pipe, for the
// platform's interruptible operations (TCP connections, the agent socket).
#include <poll.h>

#include "base/error.h"
#include "platform/tcp.h"

namespace tw::platform::posix {

// Waits until fd is ready for events (poll's POLLIN/POLLOUT), until the
// first interrupt when interruptible, or until limitMs passes (-1: no limit).
Result<WaitEnd> WaitFd(int fd, short events, int limitMs, bool interruptible);

// The read end of the interrupt pipe whether interrupts are held or not:
// readable once any interrupt has arrived, for waits that the failure path
// makes too (a write to our own output). -1 before the handlers are installed.
int AnyInterruptWakeFd();

// Our terminal has hung up, found by its end of input: that counts as a
// SIGHUP, once. The kernel's own SIGHUP for the same hang-up, which may come
// before or after, is not counted again (it would end us as a second one).
void NoteTerminalHangUp();

}  // namespace tw::platform::posix
