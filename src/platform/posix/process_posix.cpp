// Starting a child with posix_spawn. Every descriptor we make is
// close-on-exec, and the child closes everything above 2 before it starts, so
// it holds exactly its three standard streams, as a Windows child given an
// explicit handle list would.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>

#include "platform/env_reduce.h"
#include "platform/interrupt.h"
#include "platform/process.h"

extern char** environ;

namespace tw::platform {

namespace {

constexpr size_t kCopyBuffer = 64 * 1024;

std::string sysText(int err) {
    std::string s = std::strerror(err);
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z'))
        s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return s;
}

class Fd {
public:
    Fd() = default;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// Keeps a new descriptor off 0..2, so the child's dup2 moves cannot clash
// when our own standard streams happen to be closed.
MaybeError liftFd(Fd& fd) {
    if (fd.get() > 2) return std::nullopt;
    int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return Error("fcntl: " + sysText(errno));
    fd.reset(moved);
    return std::nullopt;
}

MaybeError makePipe(Fd& readEnd, Fd& writeEnd) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return Error("pipe: " + sysText(errno));
    readEnd.reset(p[0]);
    writeEnd.reset(p[1]);
    if (auto err = liftFd(readEnd)) return err;
    return liftFd(writeEnd);
}

// One output stream of the child on its way into a writer.
struct Stream {
    Fd src;
    Writer* dst = nullptr;
    MaybeError err;  // the first read or write error
};

// Copies both streams into their writers on the calling thread until each
// has ended: a thread per stream costs more than starting a short command
// does, and one poll serves both as well. A stream whose writer fails stops
// being read and its pipe is closed, so a child that keeps writing sees a
// broken pipe instead of blocking on a pipe nobody reads.
void copyOutput(Stream& out, Stream& err) {
    std::unique_ptr<char[]> buf(new char[kCopyBuffer]);
    Stream* streams[] = {&out, &err};
    for (;;) {
        pollfd fds[2];
        Stream* polled[2];
        nfds_t n = 0;
        for (Stream* s : streams) {
            if (!s->src) continue;
            fds[n] = {s->src.get(), POLLIN, 0};
            polled[n++] = s;
        }
        if (n == 0) return;
        if (::poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            for (nfds_t i = 0; i < n; ++i) {
                polled[i]->err = Error("poll: " + sysText(errno));
                polled[i]->src.reset();
            }
            return;
        }
        for (nfds_t i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            Stream& s = *polled[i];
            ssize_t got = ::read(s.src.get(), buf.get(), kCopyBuffer);
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                s.err = Error("read: " + sysText(errno));
                s.src.reset();
            } else if (got == 0) {
                s.src.reset();
            } else if (auto [written, werr] = s.dst->Write(std::string_view(buf.get(), static_cast<size_t>(got)));
                       werr) {
                s.err = std::move(werr);
                s.src.reset();
            }
        }
    }
}

struct FileActions {
    posix_spawn_file_actions_t fa;
    FileActions() { posix_spawn_file_actions_init(&fa); }
    ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};

struct SpawnAttr {
    posix_spawnattr_t attr;
    SpawnAttr() { posix_spawnattr_init(&attr); }
    ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

bool holdsNul(const std::string& s) { return s.find('\0') != std::string::npos; }

std::string waitStatusText(int status) {
    if (WIFEXITED(status)) return ExitStatusText(static_cast<uint32_t>(WEXITSTATUS(status)));
    if (WIFSIGNALED(status)) {
        const char* name = ::strsignal(WTERMSIG(status));
        std::string text = "signal: ";
        if (name) {
            text += name;
            char& first = text[8];
            if (first >= 'A' && first <= 'Z') first = static_cast<char>(first - 'A' + 'a');
        } else {
            text += std::to_string(WTERMSIG(status));
        }
        if (WCOREDUMP(status)) text += " (core dumped)";
        return text;
    }
    return "wait status " + std::to_string(status);
}

}  // namespace

MaybeError Run(Command& cmd) {
    if (cmd.LookupError) return cmd.LookupError;
    if (cmd.Path.empty()) return Error("exec: no command");
    if (holdsNul(cmd.Path)) return Error("exec: program name contains NUL");
    for (const auto& a : cmd.Args)
        if (holdsNul(a)) return Error("exec: argument contains NUL");

    std::vector<std::string> envList;
    std::vector<char*> envp;
    char** envPtr = environ;
    if (cmd.Env) {
        auto reduced = ReduceEnv(*cmd.Env, std::nullopt);
        if (!reduced) return reduced.error();
        envList = std::move(*reduced);
        envp.reserve(envList.size() + 1);
        for (auto& e : envList) envp.push_back(e.data());
        envp.push_back(nullptr);
        envPtr = envp.data();
    }

    // Opening the directory here tells a missing one apart from a missing
    // program, which the child's chdir and exec would both report as ENOENT.
    Fd dirFd;
    if (!cmd.Dir.empty()) {
        if (holdsNul(cmd.Dir)) return Error("chdir: directory name contains NUL");
        dirFd.reset(::open(cmd.Dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!dirFd) return Error("chdir " + cmd.Dir + ": " + sysText(errno));
        if (auto err = liftFd(dirFd)) return err;
    }

    std::vector<char*> argv;
    argv.reserve(cmd.Args.size() + 1);
    for (auto& a : cmd.Args) argv.push_back(a.data());
    argv.push_back(nullptr);

    Stream out, err;
    Fd outWrite, errWrite;
    if (cmd.Stdout) {
        if (auto e = makePipe(out.src, outWrite)) return e;
        out.dst = cmd.Stdout;
    }
    if (cmd.Stderr) {
        if (auto e = makePipe(err.src, errWrite)) return e;
        err.dst = cmd.Stderr;
    }

    FileActions actions;
    auto* fa = &actions.fa;
    posix_spawn_file_actions_addopen(fa, 0, "/dev/null", O_RDONLY, 0);
    if (outWrite)
        posix_spawn_file_actions_adddup2(fa, outWrite.get(), 1);
    else
        posix_spawn_file_actions_addopen(fa, 1, "/dev/null", O_WRONLY, 0);
    if (errWrite)
        posix_spawn_file_actions_adddup2(fa, errWrite.get(), 2);
    else
        posix_spawn_file_actions_addopen(fa, 2, "/dev/null", O_WRONLY, 0);
    if (dirFd) posix_spawn_file_actions_addfchdir_np(fa, dirFd.get());
    posix_spawn_file_actions_addclosefrom_np(fa, 3);

    // A child starts with no blocked signals and the default broken-pipe
    // action, whatever this process chose for itself.
    SpawnAttr attr;
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr.attr, &none);
    posix_spawnattr_setsigdefault(&attr.attr, &defaults);
    // A group of its own unless we sit in a terminal's foreground (see
    // interrupt.h for why).
    const bool ownGroup = !ChildrenShareOurGroup();
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (ownGroup) {
        posix_spawnattr_setpgroup(&attr.attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attr.attr, flags);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, cmd.Path.c_str(), fa, &attr.attr, argv.data(), envPtr);
    outWrite.reset();
    errWrite.reset();
    dirFd.reset();
    if (rc != 0) return Error("exec " + QuoteName(cmd.Path) + ": " + sysText(rc));

    std::exception_ptr copyFailure;
    int status = 0;
    int waitErr = 0;
    {
        // The child is waited for without reaping, so its pid cannot be
        // reused by another process while interrupts may still be sent to it.
        InterruptForwarding forwarding(pid, ownGroup);
        try {
            copyOutput(out, err);
        } catch (...) {
            // The child is still ours to wait for; closing the pipes keeps it
            // from blocking on them.
            copyFailure = std::current_exception();
            out.src.reset();
            err.src.reset();
        }
        siginfo_t info;
        while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
    }
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            waitErr = errno;
            break;
        }
    }
    if (copyFailure) std::rethrow_exception(copyFailure);

    if (waitErr) return Error("wait: " + sysText(waitErr));
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) return Error(waitStatusText(status));
    if (out.err) return out.err;
    if (err.err) return err.err;
    return std::nullopt;
}

}  // namespace tw::platform
