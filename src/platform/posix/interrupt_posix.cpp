// SIGINT and SIGTERM. Everything the handler touches is a lock-free atomic,
// and it calls only kill, sigaction, raise and the terminal-mode restore
// (tcsetattr), so it may run on any thread, including the output copiers.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/console.h"
#include "platform/interrupt.h"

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

void forwardOnce(int sig, bool fromTerminal) {
    int target = gChildTarget.load();
    if (target == 0) return;
    if (target > 0 && fromTerminal) return;  // it got this one from the terminal
    if (!gForwarded.exchange(true)) ::kill(target, sig);
}

// Takes the running child along, then dies of the signal itself, so whoever
// started us sees how we ended.
void endNow(int sig) {
    // A terminal left raw by an interactive entry would stay so after us.
    RestoreTerminalModes();
    int target = gChildTarget.load();
    if (target != 0) ::kill(target, sig);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    // Blocked while we are in the handler: delivered, with its default
    // action, as soon as the handler returns.
    ::raise(sig);
}

void onInterrupt(int sig, siginfo_t* info, void*) {
    int savedErrno = errno;
    if (!gArmed.load()) {
        endNow(sig);
        errno = savedErrno;
        return;
    }
    bool fromTerminal = info && info->si_code == SI_KERNEL;
    // Recorded before the count, so whoever sees the count also sees them.
    int none = 0;
    if (gFirstSignal.compare_exchange_strong(none, sig)) gFirstFromTerminal.store(fromTerminal);
    if (gCount.fetch_add(1) > 0)
        endNow(sig);
    else if (!gHeld.load())
        forwardOnce(sig, fromTerminal);
    errno = savedErrno;
}

}  // namespace

void InstallInterruptHandlers() {
    struct sigaction sa {};
    sa.sa_sigaction = onInterrupt;
    // One handler at a time: a SIGTERM inside a SIGINT handler would
    // otherwise count twice before the first has finished.
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGINT);
    sigaddset(&sa.sa_mask, SIGTERM);
    sa.sa_flags = SA_RESTART | SA_SIGINFO;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

void ArmInterrupts() { gArmed.store(true); }

bool Interrupted() { return gCount.load() > 0 && !gHeld.load(); }

void HoldInterrupts() { gHeld.store(true); }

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
