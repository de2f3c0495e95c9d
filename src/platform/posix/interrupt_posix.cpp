// SIGINT and SIGTERM. Everything the handler touches is a lock-free atomic,
// and it calls only kill, sigaction and raise, so it may run on any thread,
// including the output copiers.
#include <signal.h>

#include <atomic>
#include <cerrno>

#include "platform/interrupt.h"

namespace tw::platform {

namespace {

std::atomic<int> gCount{0};
std::atomic<int> gFirstSignal{0};
std::atomic<bool> gArmed{false};
std::atomic<bool> gHeld{false};
std::atomic<int> gChildGroup{0};
// The current child gets the first interrupt once, whether the handler or
// its registration comes first.
std::atomic<bool> gForwarded{false};

void forwardOnce(int sig) {
    int group = gChildGroup.load();
    if (group > 0 && !gForwarded.exchange(true)) ::kill(-group, sig);
}

// Takes the running child along, then dies of the signal itself, so whoever
// started us sees how we ended.
void endNow(int sig) {
    int group = gChildGroup.load();
    if (group > 0) ::kill(-group, sig);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    // Blocked while we are in the handler: delivered, with its default
    // action, as soon as the handler returns.
    ::raise(sig);
}

void onInterrupt(int sig) {
    int savedErrno = errno;
    if (!gArmed.load()) {
        endNow(sig);
        errno = savedErrno;
        return;
    }
    // Recorded before the count, so whoever sees the count also sees it.
    int none = 0;
    gFirstSignal.compare_exchange_strong(none, sig);
    if (gCount.fetch_add(1) > 0)
        endNow(sig);
    else if (!gHeld.load())
        forwardOnce(gFirstSignal.load());
    errno = savedErrno;
}

}  // namespace

void InstallInterruptHandlers() {
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    // One handler at a time: a SIGTERM inside a SIGINT handler would
    // otherwise count twice before the first has finished.
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGINT);
    sigaddset(&sa.sa_mask, SIGTERM);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

void ArmInterrupts() { gArmed.store(true); }

bool Interrupted() { return gCount.load() > 0 && !gHeld.load(); }

void HoldInterrupts() { gHeld.store(true); }

InterruptForwarding::InterruptForwarding(int pgid) {
    gForwarded.store(false);
    gChildGroup.store(pgid);
    if (Interrupted()) forwardOnce(gFirstSignal.load());
}

InterruptForwarding::~InterruptForwarding() { gChildGroup.store(0); }

}  // namespace tw::platform
