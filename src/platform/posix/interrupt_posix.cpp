// SIGINT, SIGTERM, SIGHUP and SIGQUIT. Everything the handler touches is a
// lock-free atomic, and it calls only kill, sigaction, raise, _exit, write,
// the terminal-mode restore (tcsetattr) and, for a registered clean-up
// command, fork (as the raw system call), execve, waitpid and nanosleep, so
// it may run on any thread, including the output copiers.
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/posix/sys_error.h"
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

// The clean-up command of the running entry, if it has one.
std::atomic<ExitCleanup::Prepared*> gCleanup{nullptr};

// fork without the C library's fork handlers, which take locks that the
// code this handler interrupted may hold.
pid_t forkRaw() {
#if defined(__linux__) && defined(SYS_clone)
    return static_cast<pid_t>(::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0));
#else
    return ::fork();
#endif
}

// Runs the clean-up command and waits for it within kExitCleanupLimit.
void runCleanup(const ExitCleanup::Prepared& c) {
    pid_t pid = forkRaw();
    if (pid == 0) {
        // The handler's blocked signals would be the command's.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
        }
        ::execve(c.path.c_str(), c.argv.data(), environ);
        ::_exit(127);
    }
    if (pid < 0) return;
    constexpr long kStepNs = 20'000'000;
    const long steps = std::chrono::nanoseconds(kExitCleanupLimit).count() / kStepNs;
    for (long i = 0; i < steps; ++i) {
        int status;
        pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid || (got < 0 && errno != EINTR)) return;
        timespec step{0, kStepNs};
        ::nanosleep(&step, nullptr);
    }
    ::kill(pid, SIGKILL);
}

// The second interrupt: the running entry goes with us, whether or not it
// heeds signals (a child that traps them would otherwise live on), and the
// run ends as a failed one; what it leaves behind is cleaned up first.
[[noreturn]] void endNow() {
    RestoreTerminalModes();
    int target = gChildTarget.load();
    if (target != 0) ::kill(target, SIGKILL);
    if (const ExitCleanup::Prepared* cleanup = gCleanup.load()) runCleanup(*cleanup);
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
    if (sig == SIGHUP && gCount.load() > 0 && gHangUpNoted.exchange(false)) {
        errno = savedErrno;
        return;
    }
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
    gChildTarget.store(ownGroup ? -pid : pid);
    if (Interrupted()) forwardOnce(gFirstSignal.load(), gFirstFromTerminal.load());
}

InterruptForwarding::~InterruptForwarding() { gChildTarget.store(0); }

ExitCleanup::ExitCleanup(const std::string& path, const std::vector<std::string>& args)
    : prepared_(new Prepared{path, args, {}}) {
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

}  // namespace tw::platform
