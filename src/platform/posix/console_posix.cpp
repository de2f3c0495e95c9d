#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/console.h"
#include "platform/posix/raw_terminal.h"

namespace tw::platform {

namespace {

std::atomic<bool> gOutputLost{false};

// One of our standard output streams. The first failed write is reported to
// its caller (the running entry fails of it); from then on the stream is
// known to be gone and later writes are dropped without an error, so the
// failure path still runs its commands. Either way the run cannot end with 0.
class FdWriter : public Writer {
public:
    explicit FdWriter(int fd) : fd_(fd) {}
    std::pair<size_t, MaybeError> Write(std::string_view data) override {
        if (lost_.load()) return {data.size(), std::nullopt};
        size_t done = 0;
        while (done < data.size()) {
            ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                // A caller may hand us a non-blocking stream: wait until it
                // takes more instead of losing the rest.
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    pollfd p{fd_, POLLOUT, 0};
                    if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
                }
                int err = errno;
                lost_.store(true);
                gOutputLost.store(true);
                return {done, Error(std::strerror(err))};
            }
            done += static_cast<size_t>(n);
        }
        return {done, std::nullopt};
    }

private:
    int fd_;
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
                return {0, Error(std::strerror(errno))};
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
    ::raise(sig);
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

bool OutputLost() { return gOutputLost.load(); }

MaybeError EnsureStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free descriptor: fd itself, as those below it are open.
        int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened < 0) return Error(std::string("open /dev/null: ") + std::strerror(errno));
        if (opened != fd) {
            ::close(opened);
            return Error("open /dev/null: got descriptor " + std::to_string(opened) + " for " + std::to_string(fd));
        }
    }
    return std::nullopt;
}

}  // namespace tw::platform
