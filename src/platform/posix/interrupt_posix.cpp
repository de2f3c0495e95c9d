// SIGINT, SIGTERM, SIGHUP and SIGQUIT. Everything the handler touches is a
// lock-free atomic or was made before it could run, and it calls only
// async-signal-safe functions: kill, sigaction, pthread_sigmask, raise,
// _exit, write, poll, the terminal-mode restore (tcsetattr) and, for a
// registered clean-up command, _Fork, setpgid, open, dup2, sigprocmask,
// execve, waitpid, clock_gettime and nanosleep. So it may run on any thread,
// including the output copiers.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/posix/sys_error.h"
#include "platform/cleanup_lines.h"
#include "platform/console.h"
#include "platform/interrupt.h"
#include "platform/posix/fd_wait.h"
#include "platform/posix/raw_terminal.h"

extern char** environ;

namespace tw::platform {

struct ExitCleanup::Prepared {
    std::string path;
    std::vector<std::string> args;
    std::vector<char*> argv;
    CleanupLines lines;
};

namespace {

std::atomic<int> gCount{0};
std::atomic<int> gFirstSignal{0};
// Whether the first interrupt came from the terminal, which sent it to our
// whole group, a child in it included.
std::atomic<bool> gFirstFromTerminal{false};
std::atomic<bool> gArmed{false};
// A hang-up of our terminal was counted as a SIGHUP; the kernel's own SIGHUP
// for it is not counted again.
std::atomic<bool> gHangUpNoted{false};
std::atomic<bool> gHeld{false};
// Where the running child gets its interrupts: minus the group id of a child
// that leads its own group, the pid of one in ours, 0 when none runs.
std::atomic<int> gChildTarget{0};
// The current child gets the first interrupt once, whether the handler or
// its registration comes first.
std::atomic<bool> gForwarded{false};
// The second interrupt is ending us, on the thread that took it; a later
// one only cuts its wait for the clean-up command short (gStopWaiting).
std::atomic<bool> gEnding{false};
std::atomic<bool> gStopWaiting{false};
// The process groups of our housekeeping commands (HousekeepingGuard); 0
// marks a free slot.
std::atomic<int> gHousekeeping[kHousekeepingSlots];
// A pipe the handler writes to and nobody reads: once written, waits that
// watch its read end (InterruptWaitHandle) end at once.
int gWake[2] = {-1, -1};

// A lock would deadlock the handler against the code it interrupted.
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<ExitCleanup::Prepared*>::is_always_lock_free);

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

// The clean-up command of the running entry, if it has one.
std::atomic<ExitCleanup::Prepared*> gCleanup{nullptr};

// Writes one of our lines to standard error, unless it would have to wait
// for a reader that takes nothing (a pipe nobody reads, a terminal stopped
// with Ctrl-S): the handler must not hang on it. The lines are far shorter
// than a pipe's atomic write.
void say(const std::string& line) {
    pollfd out{STDERR_FILENO, POLLOUT, 0};
    if (::poll(&out, 1, 100) != 1 || !(out.revents & POLLOUT)) return;
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

// The child side of runCleanup, between _Fork and execve.
[[noreturn]] void execCleanup(const ExitCleanup::Prepared& c) {
    // A group of its own, out of the terminal's foreground group: a Ctrl-C
    // typed during the wait reaches us, not the command, and we decide.
    (void)::setpgid(0, 0);
    // Our handlers must not run here before execve; an ignored signal stays
    // ignored, as for every child.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0) continue;  // numbers the C library keeps
        bool handled = (old.sa_flags & SA_SIGINFO) || (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN);
        if (handled) (void)::sigaction(sig, &dfl, nullptr);
    }
    // In a background group, a write to a terminal with TOSTOP set would stop
    // the command (SIGTTOU) until we kill it; ignoring the signal lets its
    // messages through instead.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    (void)::sigaction(SIGTTOU, &ignore, nullptr);
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
    }
    // The handler's blocked signals would be the command's.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(c.path.c_str(), c.argv.data(), environ);
    ::_exit(127);
}

timespec monotonicNow() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

bool notBefore(const timespec& a, const timespec& b) {
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

// Runs the clean-up command and waits for it within kExitCleanupLimit, or
// until a further interrupt; a command we stop waiting for is killed, with
// its group, and our line names what it leaves.
void runCleanup(const ExitCleanup::Prepared& c) {
    if (gStopWaiting.load()) {
        say(c.lines.stopped);
        return;
    }
    say(c.lines.waiting);
    // _Fork runs no fork handlers, which take locks that the code this
    // handler interrupted may hold.
    pid_t pid = ::_Fork();
    if (pid == 0) execCleanup(c);
    if (pid < 0) {
        say(c.lines.notStarted);
        return;
    }
    // Here too, so that the group exists for the kill below whichever side
    // runs first.
    (void)::setpgid(pid, pid);
    // From here on a further interrupt may come in on this thread too (the
    // child started with them blocked, until its own handlers were gone).
    sigset_t interrupts;
    sigemptyset(&interrupts);
    for (int sig : kInterruptSignals) sigaddset(&interrupts, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &interrupts, nullptr);
    timespec deadline = monotonicNow();
    deadline.tv_sec += kExitCleanupLimit.count();
    for (;;) {
        int status;
        pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid || (got < 0 && errno != EINTR)) return;
        const bool stop = gStopWaiting.load();
        if (stop || notBefore(monotonicNow(), deadline)) {
            ::kill(-pid, SIGKILL);
            say(stop ? c.lines.stopped : c.lines.gaveUp);
            return;
        }
        // A further interrupt on this thread ends the sleep early.
        timespec step{0, 20'000'000};
        ::nanosleep(&step, nullptr);
    }
}

// The second interrupt: the running entry goes with us, whether or not it
// heeds signals (a child that traps them would otherwise live on), and so
// does every housekeeping command; the run ends as a failed one. What the
// entry leaves behind is cleaned up first.
[[noreturn]] void endNow() {
    // Held back, SIGTTOU lets our lines reach a terminal with TOSTOP set even
    // while we run in its background.
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    ::pthread_sigmask(SIG_BLOCK, &ttou, nullptr);
    RestoreTerminalModes();
    int target = gChildTarget.load();
    if (target != 0) ::kill(target, SIGKILL);
    for (auto& slot : gHousekeeping) {
        int pgid = slot.load();
        if (pgid > 0) ::kill(-pgid, SIGKILL);
    }
    if (const ExitCleanup::Prepared* cleanup = gCleanup.load()) runCleanup(*cleanup);
    ::_exit(1);
}

// For a thread that starts a process after the second interrupt has begun to
// end us on another: the process is killed at once, and this thread waits
// for the end instead of going on with the run.
[[noreturn]] void killAndAwaitTheEnd(int target) {
    ::kill(target, SIGKILL);
    for (;;) ::pause();
}

void onInterrupt(int sig, siginfo_t* info, void*) {
    int savedErrno = errno;
    if (!gArmed.load()) {
        dieOf(sig);
        errno = savedErrno;
        return;
    }
    bool fromTerminal = info && info->si_code == SI_KERNEL;
    if (sig == SIGHUP && gCount.load() > 0 && gHangUpNoted.exchange(false)) {
        errno = savedErrno;
        return;
    }
    // Recorded before the count, so whoever sees the count also sees them.
    int none = 0;
    if (gFirstSignal.compare_exchange_strong(none, sig)) gFirstFromTerminal.store(fromTerminal);
    if (gCount.fetch_add(1) > 0) {
        // The first of the later ones ends us; any after it, on whichever
        // thread, only asks that thread to stop waiting for the clean-up.
        if (!gEnding.exchange(true)) endNow();
        gStopWaiting.store(true);
    } else if (!gHeld.load()) {
        forwardOnce(sig, fromTerminal);
    }
    if (gWake[1] >= 0) (void)!::write(gWake[1], "!", 1);  // non-blocking: a full pipe is ready enough
    errno = savedErrno;
}

}  // namespace

MaybeError InstallInterruptHandlers() {
    if (::pipe2(gWake, O_CLOEXEC | O_NONBLOCK) != 0) return posix::SysError("pipe", errno);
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
        if (::sigaction(sig, nullptr, &old) != 0) return posix::SysError("sigaction", errno);
        if (old.sa_handler == SIG_IGN) continue;
        if (::sigaction(sig, &sa, nullptr) != 0) return posix::SysError("sigaction", errno);
    }
    // A reader that went away is an error of the write, not our death: the
    // running entry fails and the clean-up still runs.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (::sigaction(SIGPIPE, &ignore, nullptr) != 0) return posix::SysError("sigaction", errno);
    return std::nullopt;
}

void ArmInterrupts() { gArmed.store(true); }

bool Interrupted() { return gCount.load() > 0 && !gHeld.load(); }

bool InterruptArrived() { return gCount.load() > 0; }

void HoldInterrupts() { gHeld.store(true); }

std::intptr_t InterruptWaitHandle() { return gHeld.load() ? -1 : gWake[0]; }

int posix::AnyInterruptWakeFd() { return gWake[0]; }

void posix::NoteTerminalHangUp() {
    if (gCount.load() > 0) return;
    gHangUpNoted.store(true);
    (void)::raise(SIGHUP);  // fails only for a signal number that does not exist
}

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
    const int target = ownGroup ? -pid : pid;
    gChildTarget.store(target);
    // The second interrupt may have looked for a child before this one was
    // known; had it come after, it would have killed it.
    if (gEnding.load()) killAndAwaitTheEnd(target);
    if (Interrupted()) forwardOnce(gFirstSignal.load(), gFirstFromTerminal.load());
}

InterruptForwarding::~InterruptForwarding() { gChildTarget.store(0); }

ExitCleanup::ExitCleanup(const std::string& path, const std::vector<std::string>& args, const std::string& what)
    : prepared_(new Prepared{path, args, {}, MakeCleanupLines(what, args, "\n")}) {
    for (auto& a : prepared_->args) prepared_->argv.push_back(a.data());
    prepared_->argv.push_back(nullptr);
    previous_ = gCleanup.exchange(prepared_);
}

ExitCleanup::~ExitCleanup() {
    gCleanup.store(previous_);
    // A second interrupt may be running the command on another thread; it
    // ends the process, so the record is left to it.
    if (gCount.load() < 2) delete prepared_;
}

HousekeepingGuard::HousekeepingGuard(int pgid) {
    if (pgid <= 0) return;
    for (int i = 0; i < kHousekeepingSlots && slot_ < 0; ++i) {
        int free = 0;
        if (gHousekeeping[i].compare_exchange_strong(free, pgid)) slot_ = i;
    }
    // As for a child: the second interrupt may have passed the slots already.
    if (gEnding.load()) killAndAwaitTheEnd(-pgid);
}

HousekeepingGuard::~HousekeepingGuard() {
    if (slot_ >= 0) gHousekeeping[slot_].store(0);
}

}  // namespace tw::platform
