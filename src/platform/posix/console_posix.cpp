#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

std::atomic<bool> gOutputLost{false};

// When the first writer that waited saw the interrupt, plus the grace; 0 until then.
std::atomic<std::int64_t> gStallDeadline{0};

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One of our standard output streams. The first failed write is reported to
// its caller (the running entry fails of it); from then on the stream is
// known to be gone and later writes are dropped without an error, so the
// failure path still runs its commands. Either way the run cannot end with 0.
//
// A write must not block where an interrupt cannot reach it: a pipe or a
// terminal is written through a description of its own in non-blocking mode
// (opened again through /proc, which leaves the flags of the one we share
// with other processes alone), a socket with non-blocking sends, and the
// wait for room is a poll that watches the interrupt too. A regular file
// never stalls and keeps the shared description, its offset and its append mode.
class FdWriter : public Writer {
public:
    explicit FdWriter(int fd) : fd_(fd) {}
    ~FdWriter() override {
        if (own_ >= 0) ::close(own_);
    }
    FdWriter(const FdWriter&) = delete;
    FdWriter& operator=(const FdWriter&) = delete;

    std::pair<size_t, MaybeError> Write(std::string_view data) override {
        if (lost_.load()) return {data.size(), std::nullopt};
        std::call_once(prepared_, [this] { prepare(); });
        const int fd = own_ >= 0 ? own_ : fd_;
        size_t done = 0;
        while (done < data.size()) {
            ssize_t n = socket_ ? ::send(fd, data.data() + done, data.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL)
                                : ::write(fd, data.data() + done, data.size() - done);
            if (n >= 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (errno == EINTR) continue;
            // Also a stream someone handed us in non-blocking mode.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (waitForRoom(fd)) continue;
                return lose(done, Error("write: no reader took the output for " +
                                        std::to_string(kStalledOutputGrace.count() / 1000) + " s after the interrupt"));
            }
            return lose(done, posix::SysError("write", errno));
        }
        return {done, std::nullopt};
    }

private:
    void prepare() {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) return;
        if (S_ISSOCK(st.st_mode)) {
            socket_ = true;
            return;
        }
        if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode)) return;
        char path[32];
        (void)std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd_);  // fits: an int has 11 characters
        // Without /proc (or for a pipe whose reader is gone) the shared
        // description is written as it is: blocking, as before.
        own_ = ::open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }

    // Waits until fd takes more: without limit until an interrupt arrives,
    // then for what is left of the grace. False once the grace has passed.
    static bool waitForRoom(int fd) {
        for (;;) {
            pollfd p[2] = {{fd, POLLOUT, 0}, {posix::AnyInterruptWakeFd(), POLLIN, 0}};
            nfds_t count = p[1].fd >= 0 ? 2 : 1;
            int timeout = -1;
            if (InterruptArrived()) {
                std::int64_t none = 0;
                gStallDeadline.compare_exchange_strong(none, nowMs() + kStalledOutputGrace.count());
                std::int64_t left = gStallDeadline.load() - nowMs();
                if (left <= 0) return false;
                timeout = static_cast<int>(left);
                count = 1;
            }
            int ready = ::poll(p, count, timeout);
            if (ready < 0 && errno != EINTR) return true;  // the write reports what is wrong
            if (ready == 0) return false;
            if (ready > 0 && p[0].revents) return true;
        }
    }

    std::pair<size_t, MaybeError> lose(size_t done, Error err) {
        lost_.store(true);
        gOutputLost.store(true);
        return {done, std::move(err)};
    }

    int fd_;
    int own_ = -1;
    bool socket_ = false;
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
    static FdWriter w(1);
    return w;
}
Writer& StderrWriter() {
    static FdWriter w(2);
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
