// The pseudo-terminal runner on POSIX hosts. Same steps and fall-back rules
// as the Windows pseudo console: make the terminal, size it from the user's,
// start the copying tasks, start the child, wait, release; any failure before
// the child runs asks the caller for a plain run.
//
// Unlike the console runner, both copying tasks are joined before we return:
// the input task is woken through a pipe of its own instead of being left
// blocked on our standard input (where it would swallow the next keystrokes
// and compete with the task of the next interactive entry), and the output
// task reads the terminal until it reports that no one holds its other end,
// so the child's last output is written before our next line.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/text.h"
#include "platform/console.h"
#include "platform/interrupt.h"
#include "platform/posix/fd_wait.h"
#include "platform/posix/raw_terminal.h"
#include "platform/posix/spawn.h"
#include "platform/pty.h"

extern char** environ;

namespace tw::platform {

namespace {

constexpr size_t kPtyCopyBuffer = size_t{32} * 1024;
constexpr int kDefaultTerminalWidth = 80;
constexpr int kDefaultTerminalHeight = 24;
// How often the input task looks whether the terminal is ours again.
constexpr std::chrono::milliseconds kBackgroundLook{250};

using posix::AdoptFd;
using posix::ExecLaunch;
using posix::Fd;
using posix::PrepareExec;
using posix::SysError;

// Signals about the user's terminal, turned into bytes on a pipe that the
// input task watches: 'W' a new window size (SIGWINCH), 'C' we were
// continued (SIGCONT), possibly into the terminal's foreground. SIGTSTP from
// outside (Ctrl-Z typed is a key for the entry) puts the user's modes back
// before we stop, as full-screen programs do; the input task takes the keys
// again once we are in the foreground.
int gEvents[2] = {-1, -1};

void noteEvent(char what) {
    if (gEvents[1] >= 0) (void)!::write(gEvents[1], &what, 1);  // non-blocking: a full pipe has news enough
}

void onWindowChange(int) {
    int savedErrno = errno;
    noteEvent('W');
    errno = savedErrno;
}

void onContinue(int) {
    int savedErrno = errno;
    noteEvent('C');
    errno = savedErrno;
}

void onStop(int sig) {
    int savedErrno = errno;
    RestoreTerminalModes();
    struct sigaction dfl {
    }, mine{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    // Stop now, with the default action, and take the signal back once
    // continued.
    if (::sigaction(sig, &dfl, &mine) == 0) {
        sigset_t unblock;
        sigemptyset(&unblock);
        sigaddset(&unblock, sig);
        (void)::raise(sig);  // blocked here: stops us once unblocked below
        ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
        ::sigaction(sig, &mine, nullptr);
    }
    noteEvent('C');
    errno = savedErrno;
}

// Installs the handlers once; a signal ignored or handled by someone else is
// left as it is. -1 when the pipe cannot be had: no events then.
int terminalEvents() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (::pipe2(gEvents, O_CLOEXEC | O_NONBLOCK) != 0) {
            gEvents[0] = gEvents[1] = -1;
            return;
        }
        const std::pair<int, void (*)(int)> handlers[] = {
            {SIGWINCH, onWindowChange}, {SIGCONT, onContinue}, {SIGTSTP, onStop}};
        for (auto [sig, handler] : handlers) {
            struct sigaction old {};
            if (::sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL)
                continue;
            struct sigaction sa {};
            sa.sa_handler = handler;
            sigemptyset(&sa.sa_mask);
            sa.sa_flags = SA_RESTART;
            ::sigaction(sig, &sa, nullptr);
        }
    });
    return gEvents[0];
}

// Whether the terminal on fd is ours to read: we are in its foreground, or
// it is not our controlling terminal at all.
bool inForeground(int fd) {
    pid_t foreground = ::tcgetpgrp(fd);
    return foreground <= 0 || foreground == ::getpgrp();
}

std::string endText(int status) {
    if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) == 0) return {};
        return "process exited with code " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) return posix::SignalText(WTERMSIG(status));
    return "wait status " + std::to_string(status);
}

// One terminal run: the terminal, its two copying tasks and the pipe that
// wakes the input task. The destructor releases everything on every way out.
class Terminal {
public:
    Terminal() = default;
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    ~Terminal() { Close(); }

    Fd master;
    Fd slave;
    std::string slaveName;
    Fd wakeRead, wakeWrite;
    // Written once the user's terminal has hung up: the output task then
    // closes the entry's terminal, whose programs read the end of input.
    Fd hangUpRead, hangUpWrite;
    int width = 80;
    int height = 40;

    MaybeError Open() {
        if (auto err = AdoptFd(master, ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC), "posix_openpt")) return err;
        if (::grantpt(master.get()) != 0) return SysError("grantpt", errno);
        if (::unlockpt(master.get()) != 0) return SysError("unlockpt", errno);
        char name[128];
        if (int rc = ::ptsname_r(master.get(), name, sizeof name); rc != 0) return SysError("ptsname", rc);
        slaveName = name;
        // Held until the child has its own copy, so the terminal does not
        // report a hang-up to the output task before the child starts.
        if (auto err = AdoptFd(slave, ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC), "open terminal")) return err;
        // Both tasks wait in poll, so the input task's writes can give way
        // to a wake-up instead of blocking on a child that reads nothing.
        int flags = ::fcntl(master.get(), F_GETFL);
        if (flags < 0 || ::fcntl(master.get(), F_SETFL, flags | O_NONBLOCK) != 0) return SysError("fcntl", errno);
        for (auto [readEnd, writeEnd] : {std::pair{&wakeRead, &wakeWrite}, std::pair{&hangUpRead, &hangUpWrite}}) {
            int p[2];
            if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return SysError("pipe", errno);
            readEnd->reset(p[0]);
            writeEnd->reset(p[1]);
            if (auto err = AdoptFd(*readEnd, p[0], "pipe")) return err;
            if (auto err = AdoptFd(*writeEnd, p[1], "pipe")) return err;
        }
        return std::nullopt;
    }

    MaybeError SetDimensions(int w, int h) {
        if (w <= 0) return Error("width must be greater than 0");
        if (h <= 0) return Error("height must be greater than 0");
        winsize ws{};
        ws.ws_col = static_cast<unsigned short>(w);
        ws.ws_row = static_cast<unsigned short>(h);
        if (::ioctl(slave.get(), TIOCSWINSZ, &ws) != 0) return SysError("TIOCSWINSZ", errno);
        width = w;
        height = h;
        return std::nullopt;
    }

    MaybeError StartCopying(Writer* out, UserTerminal user) {
        try {
            output_ = std::thread([this, out] { copyOutput(out); });
            input_ = std::thread([this, user] { copyInput(user); });
        } catch (const std::system_error& e) {
            return Error(std::string("cannot start copying: ") + e.what());
        }
        return std::nullopt;
    }

    // Stops the input task without another read of the user's input, then
    // lets the output task read what the terminal still holds, for at most
    // kOutputGraceAfterExit while something the child left running holds
    // the terminal open. Our end of the child's side must be closed by then,
    // or the output never ends.
    void Close() {
        slave.reset();
        ended_.store(true);
        if (input_.joinable() || output_.joinable()) {
            char b = 1;
            while (::write(wakeWrite.get(), &b, 1) < 0 && errno == EINTR) {}
        }
        if (input_.joinable()) input_.join();
        if (output_.joinable()) output_.join();
        master.reset();
        wakeRead.reset();
        wakeWrite.reset();
        hangUpRead.reset();
        hangUpWrite.reset();
    }

    // The first error of writing the entry's output; read once the output
    // task has been joined.
    const MaybeError& OutputError() const { return outputError_; }

    // Whether the user's keys were taken raw at some time during the run.
    bool KeysWereRaw() const { return keysWereRaw_.load(); }
    // Whether the user's terminal hung up during the run.
    bool HungUp() const { return hungUp_.load(); }

private:
    // Reads until the terminal reports that every holder of the child's side
    // has closed it (EIO), which comes only after the data still queued, or
    // until the grace after the child's end has passed. A failing writer does
    // not stop the reading: a child writing into a full terminal nobody reads
    // would never end.
    void copyOutput(Writer* out) {
        using SteadyClock = posix::WaitClock;
        std::unique_ptr<char[]> buf(new char[kPtyCopyBuffer]);
        bool writing = out != nullptr;
        std::optional<SteadyClock::time_point> cutOff;
        for (;;) {
            if (!cutOff && ended_.load()) cutOff = SteadyClock::now() + kOutputGraceAfterExit;
            if (cutOff && SteadyClock::now() >= *cutOff) return;
            ssize_t n = ::read(master.get(), buf.get(), kPtyCopyBuffer);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN) {
                    // Once the child has ended, the wake-up has been seen
                    // and the grace counts instead.
                    pollfd p[3] = {
                        {master.get(), POLLIN, 0}, {hangUpRead.get(), POLLIN, 0}, {wakeRead.get(), POLLIN, 0}};
                    auto w = posix::WaitUntil(p, cutOff ? 2 : 3, posix::InterruptWatch::None,
                                              cutOff ? *cutOff : posix::kNoDeadline);
                    if (!w) return;
                    if (p[1].revents) {
                        // Nobody can type into the entry's terminal any more:
                        // it hangs up too, and what it still holds is dropped.
                        master.reset();
                        return;
                    }
                    continue;
                }
                return;
            }
            if (n == 0) return;
            if (writing) {
                auto [w, err] = out->Write(std::string_view(buf.get(), static_cast<size_t>(n)));
                if (err || w < static_cast<size_t>(n)) {
                    writing = false;
                    outputError_ = err ? std::move(err) : Error("short write");
                }
            }
        }
    }

    // Forwards keystrokes until end of input, a failure, or the wake-up. It
    // reads only when poll says input is there, so once woken it has taken
    // nothing meant for whatever runs next; and a terminal only while we are
    // in its foreground (reading from the background would stop us), with
    // its keys raw. A new window size is passed on to the entry's terminal.
    // The user's terminal hanging up (SIGHUP, end of input, EIO) hangs up
    // the entry's.
    void copyInput(UserTerminal user) {
        const int input = user.input;
        const bool terminal = ::isatty(input) == 1;
        const int events = terminal ? terminalEvents() : -1;
        auto watchInterrupt = posix::InterruptWatch::Any;
        std::optional<posix::RawTerminal> raw;
        std::unique_ptr<char[]> buf(new char[kPtyCopyBuffer]);
        for (;;) {
            const bool foreground = !terminal || inForeground(input);
            if (foreground && terminal && !raw) {
                raw.emplace(input);
                if (raw->Active()) keysWereRaw_.store(true);
            } else if (!foreground && raw) {
                raw.reset();
            }
            pollfd p[3] = {{wakeRead.get(), POLLIN, 0}, {events, POLLIN, 0}, {foreground ? input : -1, POLLIN, 0}};
            // In the background a look now and then: a foreground given back
            // without a SIGCONT sends no event.
            auto woke = posix::WaitUntil(p, 3, watchInterrupt,
                                         foreground ? posix::kNoDeadline : posix::DeadlineIn(kBackgroundLook));
            if (!woke) return;
            if (p[0].revents) return;
            if (p[1].revents) {
                char what[64];
                bool resized = false, continued = false;
                for (ssize_t n; (n = ::read(events, what, sizeof what)) > 0;)
                    for (ssize_t i = 0; i < n; ++i) (what[i] == 'W' ? resized : continued) = true;
                if (resized) passWindowSize(user.output);
                // Our modes were put back when we stopped: take them again
                // if the terminal is ours now.
                if (continued) raw.reset();
            }
            if (*woke == WaitEnd::Interrupted) {
                // An interrupt stays arrived: looked at once.
                watchInterrupt = posix::InterruptWatch::None;
                if (std::string_view(InterruptSignalName()) == "HUP") return hangUp(false);
                continue;
            }
            if (!p[2].revents) continue;
            ssize_t n = ::read(input, buf.get(), kPtyCopyBuffer);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                if (terminal && errno == EIO) return hangUp(true);
                return;
            }
            if (n == 0) {
                if (terminal) return hangUp(true);
                return;
            }
            for (ssize_t done = 0; done < n;) {
                ssize_t w = ::write(master.get(), buf.get() + done, static_cast<size_t>(n - done));
                if (w > 0) {
                    done += w;
                } else if (w < 0 && errno == EINTR) {
                    continue;
                } else if (w < 0 && errno == EAGAIN) {
                    // A child that reads nothing must not keep us from the wake-up.
                    pollfd room[2] = {{master.get(), POLLOUT, 0}, {wakeRead.get(), POLLIN, 0}};
                    auto ready = posix::WaitUntil(room, 2, posix::InterruptWatch::None, posix::kNoDeadline);
                    if (!ready || room[1].revents) return;
                } else {
                    return;
                }
            }
        }
    }

    // The user's terminal is gone. Found by its end of input rather than
    // by a SIGHUP (we may not be its controlling process), it counts as an
    // interrupt all the same: the run fails through its failure path.
    void hangUp(bool unsignalled) {
        hungUp_.store(true);
        char b = 1;
        while (::write(hangUpWrite.get(), &b, 1) < 0 && errno == EINTR) {}
        if (unsignalled) posix::NoteTerminalHangUp();
    }

    void passWindowSize(int output) {
        winsize ws{};
        if (::ioctl(output, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return;
        (void)::ioctl(master.get(), TIOCSWINSZ, &ws);
    }

    std::thread output_;
    std::thread input_;
    // Set once the child has ended: the output task's grace starts.
    std::atomic<bool> ended_{false};
    std::atomic<bool> keysWereRaw_{false};
    MaybeError outputError_;
    std::atomic<bool> hungUp_{false};
};

}  // namespace

std::pair<MaybeError, bool> RunInPseudoTerminal(const Command& cmd, UserTerminal user) {
    // Whatever keeps the child from starting is left to the plain run, which
    // reports it in its own words.
    ExecLaunch launch;
    if (auto err = PrepareExec(cmd, launch)) return {err, true};

    // The input task takes the user's keys raw, and puts the modes back once
    // it has stopped reading them.
    Terminal term;
    if (auto err = term.Open()) return {err, true};

    winsize ws{};
    if (::ioctl(user.output, TIOCGWINSZ, &ws) != 0) return {SysError("TIOCGWINSZ", errno), true};
    // Serial consoles and some harnesses report no size; they are terminals
    // all the same, of the size terminals have by default.
    int width = ws.ws_col > 0 ? ws.ws_col : kDefaultTerminalWidth;
    int height = ws.ws_row > 0 ? ws.ws_row : kDefaultTerminalHeight;
    if (auto err = term.SetDimensions(width, height)) return {err, true};

    if (auto err = term.StartCopying(cmd.Stdout.get(), user)) return {err, true};

    // The child becomes a session leader first; opening the terminal then
    // (without O_NOCTTY) makes it the controlling terminal, and the terminal
    // becomes all three standard streams and nothing else.
    posix::Spawn spawn;
    spawn.Open(0, term.slaveName.c_str(), O_RDWR);
    spawn.Dup2(0, 1);
    spawn.Dup2(0, 2);
    if (launch.dir) spawn.Fchdir(launch.dir.get());
    spawn.CloseFrom(3);

    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    spawn.SigMask(none);
    spawn.SigDefault(defaults);
    spawn.Flags(POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    int rc = 0;
    auto setup = spawn.Start(&pid, &rc, cmd.Path.c_str(), launch.argv.data(), launch.env);
    term.slave.reset();
    if (setup) return {setup, true};
    if (rc != 0) return {SysError("Failed to create console process", rc), true};

    // The child leads its own session and group; interrupts reach it
    // through us. Not reaped until the forwarding has stopped.
    {
        InterruptForwarding forwarding(pid, true);
        siginfo_t info;
        while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {}
    }
    int status = 0;
    MaybeError result;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            result = SysError("wait", errno);
            break;
        }
    }
    term.Close();
    const bool keysWereRaw = term.KeysWereRaw();
    if (!result) {
        std::string text = endText(status);
        if (!text.empty()) result = Error(text);
        // The program succeeded, but what it showed did not all arrive.
        else if (term.OutputError()) result = term.OutputError();
        // With raw keys, Ctrl-C reached the child's terminal instead of us.
        // A child that died of it was interrupted by the user: take the
        // interrupt as ours, as a shell does for its foreground job, so the
        // run goes on as after Ctrl-C anywhere else (the failure path, even
        // for an entry that may fail; a second one still ends us).
        if (keysWereRaw && WIFSIGNALED(status) && WTERMSIG(status) == SIGINT && !Interrupted()) (void)::raise(SIGINT);
    }
    return {result, false};
}

}  // namespace tw::platform
