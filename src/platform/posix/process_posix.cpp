// Starting a child. On Linux the launcher clones a child that shares our
// memory and runs on a small stack of its own until it calls execve (as the C
// library's posix_spawn does internally), doing only the few system calls
// the child needs; posix_spawn is the fall-back elsewhere. Every descriptor we
// make is close-on-exec, and the child closes everything above 2 before it
// starts, so it holds exactly its three standard streams, as a Windows child
// given an explicit handle list would.
#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "base/quote.h"
#include "base/text.h"
#include "platform/interrupt.h"
#include "platform/posix/fd_wait.h"
#include "platform/posix/output_relay.h"
#include "platform/posix/spawn.h"
#include "platform/process.h"

extern char** environ;

namespace tw::platform {

namespace {

using posix::AdoptFd;
using posix::ExecLaunch;
using posix::Fd;
using posix::PrepareExec;
using posix::SignalText;
using posix::SysError;

constexpr size_t kCopyBuffer = size_t{64} * 1024;

MaybeError makePipe(Fd& readEnd, Fd& writeEnd) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return SysError("pipe", errno);
    readEnd.reset(p[0]);
    writeEnd.reset(p[1]);
    // Both are owned first, so neither leaks when the other cannot be moved.
    if (auto err = AdoptFd(readEnd, p[0], "pipe")) return err;
    return AdoptFd(writeEnd, p[1], "pipe");
}

// One output stream of the child on its way into a writer.
struct Stream {
    Fd src;
    std::shared_ptr<Writer> dst;
    MaybeError err;  // the first read or write error
    // The writer has failed: what arrives is read and dropped, so the child
    // never dies of a pipe nobody reads.
    bool dropping = false;
};

using Clock = posix::WaitClock;

// The child the copy loop watches, and what it does about it.
struct ChildWatch {
    pid_t pid = -1;
    // Where a kill goes: minus the group of a child that leads one.
    pid_t target = -1;
    // Readable once the child has ended (a pidfd); empty where the kernel has
    // none, and then the child is looked at every kEndPollInterval instead.
    Fd ended;
    // Whether the first interrupt is watched for: for the hook and the limit.
    bool watchInterrupt = false;
    const std::function<void()>* onInterrupt = nullptr;
    std::chrono::milliseconds interruptedLimit{0};
    // When the child is killed whatever else happens (a housekeeping limit).
    Clock::time_point killAt = posix::kNoDeadline;
    // The hook's thread, joined once the child has ended.
    std::thread hook;
};

constexpr std::chrono::milliseconds kEndPollInterval{100};

void watchChild(ChildWatch& watch, pid_t pid, bool ownGroup) {
    watch.pid = pid;
    watch.target = ownGroup ? -pid : pid;
#if defined(SYS_pidfd_open)
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) (void)AdoptFd(watch.ended, fd, "pidfd_open");
#endif
}

bool childHasEnded(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// The first interrupt has come while the child runs: the hook goes on a
// thread of its own (it may wait on a container engine that never answers,
// and the output must flow meanwhile), and the child's time is counted.
void onFirstInterrupt(ChildWatch& watch) {
    watch.watchInterrupt = false;
    if (watch.interruptedLimit.count() > 0)
        watch.killAt = std::min(watch.killAt, Clock::now() + watch.interruptedLimit);
    if (!watch.onInterrupt) return;
    try {
        watch.hook = std::thread(*watch.onInterrupt);
    } catch (const std::system_error&) {
        (*watch.onInterrupt)();  // no thread to be had: here, then
    }
}

// One read of a stream into its writer. False at its end or on a read error.
bool copyOnce(Stream& s, std::unique_ptr<char[]>& buf) {
    // Allocated at the first data: most entries print nothing.
    if (!buf) buf.reset(new char[kCopyBuffer]);
    ssize_t got = ::read(s.src.get(), buf.get(), kCopyBuffer);
    if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) return true;
        s.err = SysError("read", errno);
        return false;
    }
    if (got == 0) return false;
    if (s.dropping) return true;
    auto [written, werr] = s.dst->Write(std::string_view(buf.get(), static_cast<size_t>(got)));
    if (werr) {
        s.err = std::move(werr);
        s.dropping = true;
    }
    return true;
}

// Copies both streams into their writers on the calling thread until each
// has ended and the child has too, or until kOutputGraceAfterExit after the
// child's end when something it left running still holds them: those go to
// the background relay. A thread per stream costs more than starting a short
// command does, and one wait serves both as well.
void copyOutput(Stream& out, Stream& err, ChildWatch& watch) {
    std::unique_ptr<char[]> buf;
    Stream* streams[] = {&out, &err};
    bool ended = false, killed = false;
    Clock::time_point cutOff = posix::kNoDeadline;
    for (;;) {
        pollfd fds[3];
        Stream* polled[2];
        size_t n = 0;
        for (Stream* s : streams) {
            if (!s->src) continue;
            fds[n] = {s->src.get(), POLLIN, 0};
            polled[n++] = s;
        }
        const size_t streamCount = n;
        if (streamCount == 0 && ended) return;
        if (!ended && watch.ended) fds[n++] = {watch.ended.get(), POLLIN, 0};
        Clock::time_point deadline = std::min(cutOff, killed ? posix::kNoDeadline : watch.killAt);
        if (!ended && !watch.ended) deadline = std::min(deadline, Clock::now() + kEndPollInterval);

        auto w = posix::WaitUntil(
            fds, n, watch.watchInterrupt && !ended ? posix::InterruptWatch::Armed : posix::InterruptWatch::None,
            deadline);
        if (!w) {
            for (size_t i = 0; i < streamCount; ++i) {
                polled[i]->err = w.error();
                polled[i]->src.reset();
            }
            return;
        }
        if (*w == WaitEnd::Interrupted) {
            onFirstInterrupt(watch);
            continue;
        }
        if (!ended && (watch.ended ? fds[n - 1].revents != 0 : childHasEnded(watch.pid))) {
            ended = true;
            cutOff = Clock::now() + kOutputGraceAfterExit;
        }
        const Clock::time_point now = Clock::now();
        if (!ended && !killed && now >= watch.killAt) {
            // Not reaped yet, so the pid is still the child's.
            ::kill(watch.target, SIGKILL);
            killed = true;
        }
        if (now >= cutOff) {
            // Whatever still holds the pipes was started in the background
            // and is not ours to wait for; it is not ours to kill either.
            for (Stream* s : streams)
                if (s->src) posix::RelayInBackground(s->src.release(), s->dst, s->dropping);
            return;
        }
        for (size_t i = 0; i < streamCount; ++i) {
            if (!fds[i].revents) continue;
            // A hang-up without data: every writer is gone and nothing is
            // left to read.
            if (fds[i].revents == POLLHUP || !copyOnce(*polled[i], buf)) polled[i]->src.reset();
        }
    }
}

// What the child is to become, all prepared by the parent: between clone and
// execve the child may only make system calls.
struct StartPlan {
    const char* path = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    int stdoutFd = -1;  // -1: the null device
    int stderrFd = -1;
    int dirFd = -1;  // -1: our working directory
    bool ownGroup = false;
};

// The signals this program handles or ignores. An ignored one stays ignored
// across execve, and a handled one must not run its handler in a child that
// shares our memory, so the child sets them back to the default: SIGPIPE,
// which we ignore for ourselves, always; an interrupt signal unless it was
// ignored when we were started (nohup), which the child inherits as it is.
constexpr int kOurSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

bool inheritedAsIgnored(int sig) {
    if (sig == SIGPIPE) return false;
    struct sigaction old {};
    return ::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN;
}

#if defined(__linux__) && defined(SYS_close_range) && !defined(__SANITIZE_THREAD__)  // TSan: posix_spawn instead

// Set when the kernel refuses the clone or close_range (older than 5.9, or a
// filter forbids it); from then on posix_spawn starts every child, as the C
// library closes descriptors another way. A fact about the kernel: it cannot
// go stale.
std::atomic<bool> gCloneUnusable{false};

// The child's stack. Enough for the few calls below and a lazily bound
// symbol's resolution, which saves the vector registers on it.
constexpr size_t kChildStack = size_t{32} * 1024;

// The stack, mapped once per thread (the thread waits while its child uses
// it), above a page that cannot be touched: a child that overruns it faults
// instead of writing over our memory.
class ChildStack {
public:
    ChildStack() = default;
    ChildStack(const ChildStack&) = delete;
    ChildStack& operator=(const ChildStack&) = delete;
    ~ChildStack() {
        if (base_) ::munmap(base_, size_);
    }

    // Its top (stacks grow down); nullptr when it cannot be mapped.
    char* Top() {
        if (!base_) {
            long page = ::sysconf(_SC_PAGESIZE);
            const size_t guard = page > 0 ? static_cast<size_t>(page) : 4096;
            const size_t size = guard + kChildStack;
            void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
            if (p == MAP_FAILED) return nullptr;
            if (::mprotect(p, guard, PROT_NONE) != 0) {
                ::munmap(p, size);
                return nullptr;
            }
            base_ = static_cast<char*>(p);
            size_ = size;
        }
        return base_ + size_;
    }

private:
    char* base_ = nullptr;
    size_t size_ = 0;
};

thread_local ChildStack tChildStack;

struct CloneArgs {
    const StartPlan* plan;
    sigset_t mask;  // the mask the child gets back: ours before the clone
    // Written by the child when it fails before execve: the parent reads
    // them after it resumes, which is only once the child has exec'd or exited.
    int err = 0;
    bool closeFailed = false;
    const char* failedCall = nullptr;  // set when the failure is not exec's own
};

// Runs in the child on the borrowed stack, with every signal blocked. Only
// system calls: no allocation, no locks, nothing that touches our memory but
// the failure report.
__attribute__((no_sanitize_address)) int childMain(void* arg) {
    auto* a = static_cast<CloneArgs*>(arg);
    const StartPlan& p = *a->plan;
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    // One call per signal where nothing was ignored since our start: set the
    // default, and put back an interrupt signal that turns out ignored.
    for (int sig : kOurSignals) {
        struct sigaction old {};
        if (::sigaction(sig, &dfl, &old) != 0 ||
            (sig != SIGPIPE && old.sa_handler == SIG_IGN && ::sigaction(sig, &old, nullptr) != 0)) {
            a->failedCall = "sigaction";
            goto fail;
        }
    }

    a->failedCall = "setpgid";
    if (p.ownGroup && ::setpgid(0, 0) != 0) goto fail;
    {
        // /dev/null may land on 1 or 2 when ours are closed: the moves below
        // replace it there, and close_range removes it anywhere else.
        a->failedCall = "open /dev/null";
        int in = ::open("/dev/null", O_RDONLY);
        if (in < 0) goto fail;
        a->failedCall = "dup2";
        if (in != 0 && ::dup2(in, 0) < 0) goto fail;
        const int targets[] = {1, 2};
        const int sources[] = {p.stdoutFd, p.stderrFd};
        for (int i = 0; i < 2; ++i) {
            int src = sources[i];
            if (src < 0) {
                a->failedCall = "open /dev/null";
                src = ::open("/dev/null", O_WRONLY);
                if (src < 0) goto fail;
            }
            a->failedCall = "dup2";
            if (src != targets[i] && ::dup2(src, targets[i]) < 0) goto fail;
        }
    }
    a->failedCall = "chdir";
    if (p.dirFd >= 0 && ::fchdir(p.dirFd) != 0) goto fail;
    a->failedCall = nullptr;
    if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
        a->closeFailed = true;
        goto fail;
    }
    ::pthread_sigmask(SIG_SETMASK, &a->mask, nullptr);
    ::execve(p.path, p.argv, p.envp);
fail:
    a->err = errno;
    ::_exit(127);
}

// Starts the child by clone. Returns its pid; -1 with *err set when it could
// not start (and *call when a call other than exec failed), or with *err 0
// when this host needs posix_spawn instead.
pid_t cloneStart(const StartPlan& plan, int* err, const char** call) {
    *err = 0;
    if (gCloneUnusable.load(std::memory_order_relaxed)) return -1;
    char* stackTop = tChildStack.Top();
    if (!stackTop) return -1;
    CloneArgs args;
    args.plan = &plan;
    // Nothing may run a handler in the child while it shares our memory; the
    // child restores this mask just before execve, and so do we once it is
    // gone from our memory.
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &args.mask);
    pid_t pid = ::clone(childMain, stackTop, CLONE_VM | CLONE_VFORK | SIGCHLD, &args);
    int cloneErr = errno;
    ::pthread_sigmask(SIG_SETMASK, &args.mask, nullptr);
    if (pid < 0) {
        if (cloneErr == ENOSYS || cloneErr == EPERM) {
            gCloneUnusable.store(true, std::memory_order_relaxed);
            return -1;
        }
        *err = cloneErr;
        return -1;
    }
    if (args.err == 0) return pid;
    // It failed before execve: reap it, then report why.
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (args.closeFailed) {
        gCloneUnusable.store(true, std::memory_order_relaxed);
        return -1;
    }
    *err = args.err;
    *call = args.failedCall;
    return -1;
}

#else

pid_t cloneStart(const StartPlan&, int* err, const char**) {
    *err = 0;
    return -1;
}

#endif

// The same start through posix_spawn: the pid, or -1 with *err set, or the
// error of a step of the set-up.
MaybeError spawnStart(const StartPlan& plan, pid_t* pid, int* err) {
    posix::Spawn spawn;
    spawn.Open(0, "/dev/null", O_RDONLY);
    if (plan.stdoutFd >= 0) spawn.Dup2(plan.stdoutFd, 1);
    else spawn.Open(1, "/dev/null", O_WRONLY);
    if (plan.stderrFd >= 0) spawn.Dup2(plan.stderrFd, 2);
    else spawn.Open(2, "/dev/null", O_WRONLY);
    if (plan.dirFd >= 0) spawn.Fchdir(plan.dirFd);
    spawn.CloseFrom(3);

    // The child keeps our signal mask and gets the default action for every
    // signal we handle or ignore, but those ignored since our start.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : kOurSignals)
        if (!inheritedAsIgnored(sig)) sigaddset(&defaults, sig);
    spawn.SigDefault(defaults);
    short flags = POSIX_SPAWN_SETSIGDEF;
    if (plan.ownGroup) {
        spawn.Pgroup(0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    spawn.Flags(flags);

    *pid = -1;
    if (auto setup = spawn.Start(pid, err, plan.path, plan.argv, plan.envp)) return setup;
    if (*err != 0) *pid = -1;
    return std::nullopt;
}

std::string waitStatusText(int status) {
    if (WIFEXITED(status)) return ExitStatusText(static_cast<uint32_t>(WEXITSTATUS(status)));
    if (WIFSIGNALED(status)) return SignalText(WTERMSIG(status)) + (WCOREDUMP(status) ? " (core dumped)" : "");
    return "wait status " + std::to_string(status);
}

// The child's output pipes, made before it starts.
struct Pipes {
    Stream out, err;
    Fd outWrite, errWrite;
    bool oneStream = false;
};

MaybeError makePipes(const Command& cmd, Pipes& p) {
    if (cmd.Stdout) {
        if (auto e = makePipe(p.out.src, p.outWrite)) return e;
        p.out.dst = cmd.Stdout;
    }
    p.oneStream = cmd.StderrToStdout && cmd.Stdout;
    if (cmd.Stderr && !p.oneStream) {
        if (auto e = makePipe(p.err.src, p.errWrite)) return e;
        p.err.dst = cmd.Stderr;
    }
    return std::nullopt;
}

// Starts the child, by clone where the host allows it, else by posix_spawn.
MaybeError start(const Command& cmd, ExecLaunch& launch, Pipes& pipes, bool ownGroup, pid_t* pid) {
    StartPlan plan;
    plan.path = cmd.Path.c_str();
    plan.argv = launch.argv.data();
    plan.envp = launch.env;
    plan.stdoutFd = pipes.outWrite ? pipes.outWrite.get() : -1;
    plan.stderrFd = pipes.oneStream ? plan.stdoutFd : pipes.errWrite ? pipes.errWrite.get() : -1;
    plan.dirFd = launch.dir ? launch.dir.get() : -1;
    plan.ownGroup = ownGroup;

    int startErr = 0;
    const char* failedCall = nullptr;
    *pid = cmd.ForcePosixSpawn ? -1 : cloneStart(plan, &startErr, &failedCall);
    if (failedCall && std::string_view(failedCall) == "chdir") return posix::ChdirError(cmd.Dir, startErr);
    if (failedCall) return SysError(failedCall, startErr);
    if (*pid < 0 && startErr == 0)
        if (auto setup = spawnStart(plan, pid, &startErr)) return setup;
    // The child has its copies; ours would keep the pipes from ending.
    pipes.outWrite.reset();
    pipes.errWrite.reset();
    launch.dir.reset();
    if (*pid < 0) return Error("exec " + Quote(cmd.Path) + ": " + ErrnoText(startErr));
    return std::nullopt;
}

// Copies the child's output until it ends (see copyOutput), then reaps it.
MaybeError copyAndWait(const Command& cmd, Pipes& pipes, pid_t pid, bool ownGroup) {
    std::exception_ptr copyFailure;
    int status = 0;
    int waitErr = 0;
    {
        // The child is waited for without reaping, so its pid cannot be
        // reused by another process while interrupts may still be sent to it.
        std::optional<InterruptForwarding> forwarding;
        std::optional<HousekeepingGuard> housekeeping;
        if (cmd.Cleanup) housekeeping.emplace(pid);  // it leads its group
        else forwarding.emplace(pid, ownGroup);
        ChildWatch watch;
        watchChild(watch, pid, ownGroup);
        if (!cmd.Cleanup) {
            watch.watchInterrupt = cmd.OnInterrupt || cmd.InterruptedLimit.count() > 0;
            if (cmd.OnInterrupt) watch.onInterrupt = &cmd.OnInterrupt;
            watch.interruptedLimit = cmd.InterruptedLimit;
        }
        if (cmd.Limit.count() > 0) watch.killAt = Clock::now() + cmd.Limit;
        try {
            copyOutput(pipes.out, pipes.err, watch);
        } catch (...) {
            // The child is still ours to wait for; closing the pipes keeps it
            // from blocking on them.
            copyFailure = std::current_exception();
            pipes.out.src.reset();
            pipes.err.src.reset();
        }
        siginfo_t info;
        while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {}
        if (watch.hook.joinable()) watch.hook.join();
    }
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            waitErr = errno;
            break;
        }
    }
    if (copyFailure) std::rethrow_exception(copyFailure);

    if (waitErr) return SysError("wait", waitErr);
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) return Error(waitStatusText(status));
    if (pipes.out.err) return pipes.out.err;
    if (pipes.err.err) return pipes.err.err;
    return std::nullopt;
}

}  // namespace

MaybeError Run(const Command& cmd) {
    ExecLaunch launch;
    if (auto err = PrepareExec(cmd, launch)) return err;
    Pipes pipes;
    if (auto err = makePipes(cmd, pipes)) return err;
    // A group of its own unless we sit in a terminal's foreground (see
    // interrupt.h for why); housekeeping always, so a Ctrl-C at the terminal
    // leaves it to finish.
    const bool ownGroup = cmd.Cleanup || !ChildrenShareOurGroup();
    pid_t pid = -1;
    if (auto err = start(cmd, launch, pipes, ownGroup, &pid)) return err;
    return copyAndWait(cmd, pipes, pid, ownGroup);
}

}  // namespace tw::platform
