#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/posix/sys_error.h"
#include "base/text.h"

#include "platform/console.h"
#include "platform/interrupt.h"
#include "platform/posix/fd_wait.h"
#include "platform/posix/raw_terminal.h"

namespace tw::platform {

namespace {

// Set by the first write to our standard output or error that fails; read
// from any thread.
std::atomic<bool> gOutputLost{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// A blocking write to a pipe or terminal cannot be told to give up from
// outside, and the description it goes through is shared with other
// processes (our parent's shell, the other side of a pipeline), so it must
// not be made non-blocking. Instead each thread that writes has a timer that
// sends it a signal every kWatchTick while a write is under way. The handler
// does nothing and is installed without SA_RESTART: the write returns (what
// it wrote so far, or EINTR), the writer looks at the interrupt and its
// progress, and writes on or gives up. This needs neither /proc nor the
// right to open the stream again, and works for any kind of stream.
constexpr std::chrono::milliseconds kWatchTick{100};

int watchSignal() { return SIGRTMIN + 1; }

void onWatchTick(int) {}

class WriteWatch {
public:
    WriteWatch() {
        static const bool handled = [] {
            struct sigaction sa {};
            sa.sa_handler = onWatchTick;
            sigemptyset(&sa.sa_mask);
            return ::sigaction(watchSignal(), &sa, nullptr) == 0;
        }();
        if (!handled) return;
        sigevent ev{};
        ev.sigev_notify = SIGEV_THREAD_ID;
        ev.sigev_signo = watchSignal();
        ev._sigev_un._tid = static_cast<pid_t>(::syscall(SYS_gettid));
        ok_ = ::timer_create(CLOCK_MONOTONIC, &ev, &timer_) == 0;
    }
    ~WriteWatch() {
        if (ok_) ::timer_delete(timer_);
    }
    WriteWatch(const WriteWatch&) = delete;
    WriteWatch& operator=(const WriteWatch&) = delete;

    // False where no timer can be had: the write then blocks as it likes.
    bool Start() {
        if (!ok_) return false;
        constexpr long kTickNs = std::chrono::nanoseconds(kWatchTick).count();
        itimerspec every{{0, kTickNs}, {0, kTickNs}};
        return ::timer_settime(timer_, 0, &every, nullptr) == 0;
    }
    void Stop() {
        itimerspec off{};
        (void)::timer_settime(timer_, 0, &off, nullptr);  // fails only for a timer that does not exist
    }

private:
    timer_t timer_{};
    bool ok_ = false;
};

WriteWatch& threadWatch() {
    thread_local WriteWatch watch;
    return watch;
}

// Counts how long a reader has taken nothing since an interrupt arrived: from
// the later of the interrupt's arrival (as this write saw it) and the last
// byte taken, never from a fixed moment.
class StallClock {
public:
    using Clock = posix::WaitClock;
    void Progress() { counting_ = false; }
    // Whether the grace is used up; starts the count at the first look
    // after an interrupt.
    bool GivenUp() {
        if (!InterruptArrived()) return false;
        const auto now = Clock::now();
        if (!counting_) {
            since_ = now;
            counting_ = true;
        }
        return now - since_ >= kStalledOutputGrace;
    }
    // Until when a wait for room may last.
    Clock::time_point Deadline() const { return counting_ ? since_ + kStalledOutputGrace : posix::kNoDeadline; }

private:
    Clock::time_point since_{};
    bool counting_ = false;
};

std::string stallText() {
    return "write: no reader took the output for " + std::to_string(kStalledOutputGrace.count() / 1000) +
           " s after the interrupt";
}

// One of our standard output streams. The first failed write is reported to
// its caller (the running entry fails of it) and said once on standard
// error; from then on the stream is known to be gone and later writes are
// dropped without an error, so the failure path still runs its commands.
// Either way the run cannot end with 0.
//
// A regular file never stalls; a socket is written with non-blocking sends;
// a pipe or terminal with blocking writes watched by the thread's timer;
// and a stream someone handed us in non-blocking mode is waited on. Each
// Write is whole: writers on several threads (the entry's copy, the relay of
// background output) take turns.
class FdWriter : public Writer {
public:
    FdWriter(int fd, const char* name) : fd_(fd), name_(name) {}
    FdWriter(const FdWriter&) = delete;
    FdWriter& operator=(const FdWriter&) = delete;

    std::pair<size_t, MaybeError> Write(std::string_view data) override {
        if (lost_.load()) return {data.size(), std::nullopt};
        std::lock_guard<std::mutex> lock(mu_);
        if (lost_.load()) return {data.size(), std::nullopt};
        std::call_once(prepared_, [this] { prepare(); });
        // Made only by threads that write to a pipe or terminal.
        WriteWatch* watch = kind_ == Kind::Watched ? &threadWatch() : nullptr;
        const bool watched = watch && watch->Start();
        StallClock stall;
        size_t done = 0;
        MaybeError failure;
        while (done < data.size()) {
            ssize_t n = kind_ == Kind::Socket
                            ? ::send(fd_, data.data() + done, data.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL)
                            : ::write(fd_, data.data() + done, data.size() - done);
            if (n >= 0) {
                done += static_cast<size_t>(n);
                stall.Progress();
                continue;
            }
            if (errno == EINTR) {
                if (!stall.GivenUp()) continue;
                failure = Error(stallText());
                break;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (waitForRoom(stall)) continue;
                failure = Error(stallText());
                break;
            }
            failure = posix::SysError("write", errno);
            break;
        }
        if (watched) watch->Stop();
        if (failure) return lose(done, std::move(*failure));
        return {done, std::nullopt};
    }

private:
    enum class Kind { Plain, Socket, Watched };

    void prepare() {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) return;
        if (S_ISSOCK(st.st_mode)) kind_ = Kind::Socket;
        else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) kind_ = Kind::Watched;
    }

    // For a stream in non-blocking mode: waits until it takes more, without
    // limit until an interrupt arrives, then while the stall's grace lasts.
    bool waitForRoom(StallClock& stall) {
        for (;;) {
            if (stall.GivenUp()) return false;
            pollfd p{fd_, POLLOUT, 0};
            auto w = posix::WaitUntil(
                &p, 1, InterruptArrived() ? posix::InterruptWatch::None : posix::InterruptWatch::Any, stall.Deadline());
            if (!w || *w == WaitEnd::Ready) return true;  // the write reports what is wrong
        }
    }

    std::pair<size_t, MaybeError> lose(size_t done, Error err) {
        lost_.store(true);
        gOutputLost.store(true);
        // Said where it can still be seen: on standard error, unless that is
        // the same lost file.
        if (fd_ == 1 && !StdoutAndStderrAreOneFile())
            (void)StderrWriter().Write(std::string("tarnwick: ") + name_ + " lost (" + err.Text() +
                                       "): what follows is dropped, and the run ends with exit status 1\n");
        return {done, std::move(err)};
    }

    const int fd_;
    const char* const name_;
    Kind kind_ = Kind::Plain;
    std::mutex mu_;
    std::once_flag prepared_;
    std::atomic<bool> lost_{false};
};

class FdReader : public Reader {
public:
    explicit FdReader(int fd) : fd_(fd) {}
    std::pair<size_t, MaybeError> Read(char* buf, size_t n) override {
        for (;;) {
            ssize_t k = ::read(fd_, buf, n);
            if (k < 0) {
                if (errno == EINTR) continue;
                return {0, posix::SysError("read", errno)};
            }
            return {static_cast<size_t>(k), std::nullopt};
        }
    }

private:
    int fd_;
};

// The modes a RawTerminal replaced, for the signal handlers as much as for
// its destructor. gSaved is written before gRawFd is published and read
// only by whoever takes gRawFd back, so the restore happens once.
termios gSaved{};
std::atomic<int> gRawFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// Signals that would end us with the terminal left raw. Each gets a handler
// that restores the modes and then lets the signal do what it would have.
// Only signals still at their default action are taken: a handler someone
// installed (the interrupt handlers among them) is left alone.
constexpr int kFatalSignals[] = {SIGHUP,  SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS,  SIGFPE,  SIGSEGV,
                                 SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGSYS};

// A fault strikes again by running the faulting instruction again.
void onFatalSignal(int sig) {
    int savedErrno = errno;
    posix::RestoreTerminalAndReraise(sig);
    errno = savedErrno;
}

// False when a handler could not be installed: the keys then stay as they
// are, since nothing would put the modes back after such a signal.
bool installFatalHandlers() {
    static std::mutex mu;
    static bool installed = false;
    std::lock_guard<std::mutex> lock(mu);
    if (installed) return true;
    for (int sig : kFatalSignals) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0) return false;
        if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
        struct sigaction sa {};
        sa.sa_handler = onFatalSignal;
        sigemptyset(&sa.sa_mask);
        if (::sigaction(sig, &sa, nullptr) != 0) return false;
    }
    installed = true;
    return true;
}

// tcsetattr from a background process group would stop us with SIGTTOU
// unless that is blocked; blocked, the change is made.
int setModes(int fd, const termios& t) {
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    ::pthread_sigmask(SIG_BLOCK, &ttou, &old);
    int rc;
    while ((rc = ::tcsetattr(fd, TCSANOW, &t)) != 0 && errno == EINTR) {}
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return rc;
}

}  // namespace

namespace posix {

RawTerminal::RawTerminal(int fd) {
    termios before{};
    if (::tcgetattr(fd, &before) != 0) return;
    // In the background of our controlling terminal, keys are not ours to
    // take; a terminal that is not our controlling one has no foreground.
    pid_t foreground = ::tcgetpgrp(fd);
    if (foreground > 0 && foreground != ::getpgrp()) return;
    if (gRawFd.load() >= 0) return;
    if (!installFatalHandlers()) return;

    termios raw = before;
    raw.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    gSaved = before;
    gRawFd.store(fd);
    if (setModes(fd, raw) != 0) {
        // Some of the change may have been made: put all of it back.
        RestoreTerminalModes();
        return;
    }
    active_ = true;
}

RawTerminal::~RawTerminal() {
    if (active_) RestoreTerminalModes();
}

void RestoreTerminalAndReraise(int sig) {
    RestoreTerminalModes();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    // Without the default action the raise would only come back here.
    if (::sigaction(sig, &dfl, nullptr) != 0) ::_exit(128 + sig);
    (void)::raise(sig);  // fails only for a signal number that does not exist
}

}  // namespace posix

void RestoreTerminalModes() {
    int fd = gRawFd.exchange(-1);
    if (fd < 0) return;
    int savedErrno = errno;
    setModes(fd, gSaved);
    errno = savedErrno;
}

Writer& StdoutWriter() {
    static FdWriter w(1, "standard output");
    return w;
}
Writer& StderrWriter() {
    static FdWriter w(2, "standard error");
    return w;
}
Reader& StdinReader() {
    static FdReader r(0);
    return r;
}
bool StdoutIsTerminal() { return ::isatty(1) == 1; }

bool StdoutAndStderrAreOneFile() {
    struct stat out {
    }, err{};
    if (::fstat(1, &out) != 0 || ::fstat(2, &err) != 0) return false;
    return out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

bool OutputLost() { return gOutputLost.load(); }

MaybeError EnsureStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free descriptor: fd itself, as those below it are open.
        int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened < 0) return posix::SysError("open /dev/null", errno);
        if (opened != fd) {
            ::close(opened);
            return Error("open /dev/null: got descriptor " + std::to_string(opened) + " for " + std::to_string(fd));
        }
    }
    return std::nullopt;
}

}  // namespace tw::platform
