// SIGINT, SIGTERM, SIGHUP and SIGQUIT. Everything the handler touches is a
// lock-free atomic, and it calls only kill, sigaction, raise, _exit, write
// and the terminal-mode restore (tcsetattr), so it may run on any thread,
// including the output copiers.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/interrupt.h"
#include "platform/posix/raw_terminal.h"

namespace tw::platform {

namespace {

std::atomic<int> gCount{0};
std::atomic<int> gFirstSignal{0};
// Whether the first interrupt came from the terminal, which sent it to our
// whole group, a child in it included.
std::atomic<bool> gFirstFromTerminal{false};
std::atomic<bool> gArmed{false};
std::atomic<bool> gHeld{false};
// Where the running child gets its interrupts: minus the group id of a child
// that leads its own group, the pid of one in ours, 0 when none runs.
std::atomic<int> gChildTarget{0};
// The current child gets the first interrupt once, whether the handler or
// its registration comes first.
std::atomic<bool> gForwarded{false};
// A pipe the handler writes to and nobody reads: once written, waits that
// watch its read end (InterruptWaitHandle) end at once.
int gWake[2] = {-1, -1};

void forwardOnce(int sig, bool fromTerminal) {
    int target = gChildTarget.load();
    if (target == 0) return;
    if (target > 0 && fromTerminal) return;  // it got this one from the terminal
    if (!gForwarded.exchange(true)) ::kill(target, sig);
}

constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Before any job runs there is nothing to clean up: we die of the signal
// itself, so whoever started us sees how we ended (with a terminal left raw
// by an interactive entry put back first).
void dieOf(int sig) { posix::RestoreTerminalAndReraise(sig); }

// The second interrupt: the running entry goes with us, whether or not it
// heeds signals (a child that traps them would otherwise live on), and the
// run ends as a failed one.
[[noreturn]] void endNow() {
    RestoreTerminalModes();
    int target = gChildTarget.load();
    if (target != 0) ::kill(target, SIGKILL);
    ::_exit(1);
}

void onInterrupt(int sig, siginfo_t* info, void*) {
    int savedErrno = errno;
    if (!gArmed.load()) {
        dieOf(sig);
        errno = savedErrno;
        return;
    }
    bool fromTerminal = info && info->si_code == SI_KERNEL;
    // Recorded before the count, so whoever sees the count also sees them.
    int none = 0;
    if (gFirstSignal.compare_exchange_strong(none, sig)) gFirstFromTerminal.store(fromTerminal);
    if (gCount.fetch_add(1) > 0) endNow();
    else if (!gHeld.load()) forwardOnce(sig, fromTerminal);
    if (gWake[1] >= 0) (void)!::write(gWake[1], "!", 1);  // non-blocking: a full pipe is ready enough
    errno = savedErrno;
}

}  // namespace

MaybeError InstallInterruptHandlers() {
    if (::pipe2(gWake, O_CLOEXEC | O_NONBLOCK) != 0) return Error("pipe: " + std::string(std::strerror(errno)));
    struct sigaction sa {};
    sa.sa_sigaction = onInterrupt;
    // One handler at a time: a SIGTERM inside a SIGINT handler would
    // otherwise count twice before the first has finished.
    sigemptyset(&sa.sa_mask);
    for (int sig : kInterruptSignals) sigaddset(&sa.sa_mask, sig);
    sa.sa_flags = SA_RESTART | SA_SIGINFO;
    for (int sig : kInterruptSignals) {
        // A signal ignored when we were started (nohup, a background job of
        // a script) stays ignored, for us and for our children.
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0) return Error("sigaction: " + std::string(std::strerror(errno)));
        if (old.sa_handler == SIG_IGN) continue;
        if (::sigaction(sig, &sa, nullptr) != 0) return Error("sigaction: " + std::string(std::strerror(errno)));
    }
    // A reader that went away is an error of the write, not our death: the
    // running entry fails and the clean-up still runs.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (::sigaction(SIGPIPE, &ignore, nullptr) != 0) return Error("sigaction: " + std::string(std::strerror(errno)));
    return std::nullopt;
}

void ArmInterrupts() { gArmed.store(true); }

bool Interrupted() { return gCount.load() > 0 && !gHeld.load(); }

bool InterruptArrived() { return gCount.load() > 0; }

void HoldInterrupts() { gHeld.store(true); }

std::intptr_t InterruptWaitHandle() { return gHeld.load() ? -1 : gWake[0]; }

const char* InterruptSignalName() {
    switch (gFirstSignal.load()) {
    case SIGTERM: return "TERM";
    case SIGHUP: return "HUP";
    case SIGQUIT: return "QUIT";
    default: return "INT";
    }
}

bool ChildrenShareOurGroup() {
    // Without a controlling terminal now, we never get one (we open
    // terminals without making them ours): no need to look again.
    static std::atomic<bool> noTerminal{false};
    if (noTerminal.load()) return false;
    int tty = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
        if (errno == ENXIO) noTerminal.store(true);
        return false;
    }
    bool foreground = ::tcgetpgrp(tty) == ::getpgrp();
    ::close(tty);
    return foreground;
}

InterruptForwarding::InterruptForwarding(int pid, bool ownGroup) {
    gForwarded.store(false);
    gChildTarget.store(ownGroup ? -pid : pid);
    if (Interrupted()) forwardOnce(gFirstSignal.load(), gFirstFromTerminal.load());
}

InterruptForwarding::~InterruptForwarding() { gChildTarget.store(0); }

}  // namespace tw::platform
