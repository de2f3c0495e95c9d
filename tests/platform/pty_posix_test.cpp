// The pseudo-terminal runner against real terminals: the test plays the user
// through an outer pseudo terminal whose far end stands in for our own
// standard input and output.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <iterator>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>

#include "platform/pty.h"
#include "support/borrowed_writer.h"

namespace tw::platform {
namespace {

// The user's terminal: keys are typed into `keys`, the runner sees `user`.
struct OuterTerminal {
    int keys = -1;
    int user = -1;
    OuterTerminal(unsigned short cols, unsigned short rows) {
        keys = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ::grantpt(keys);
        ::unlockpt(keys);
        user = ::open(::ptsname(keys), O_RDWR | O_NOCTTY | O_CLOEXEC);
        winsize ws{};
        ws.ws_col = cols;
        ws.ws_row = rows;
        ::ioctl(user, TIOCSWINSZ, &ws);
        // The runner's own echo is not what these tests look at.
        termios t;
        ::tcgetattr(user, &t);
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(user, TCSANOW, &t);
    }
    ~OuterTerminal() {
        ::close(user);
        ::close(keys);
    }
    void Type(const std::string& s) { ASSERT_EQ(::write(keys, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
    UserTerminal Terminal() const { return {user, user}; }
};

// Collects the child's output and lets the test wait for a prompt before it
// types, so the keys reach the child when it reads them.
class Screen : public Writer {
public:
    std::pair<size_t, MaybeError> Write(std::string_view data) override {
        std::lock_guard<std::mutex> lock(mu_);
        text_.append(data);
        cv_.notify_all();
        return {data.size(), std::nullopt};
    }
    void WaitFor(const std::string& s) {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [&] { return text_.find(s) != std::string::npos; });
    }
    std::string Str() {
        std::lock_guard<std::mutex> lock(mu_);
        return text_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::string text_;
};

Command bashCommand(const std::string& script) { return NewCommand("bash", {"-c", script}); }

size_t openFds() {
    size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

TEST(PtyPosix, ChildRunsInATerminalOfTheUsersSize) {
    OuterTerminal outer(97, 23);
    Screen out;
    Command cmd = bashCommand(
        "[ -t 0 ] && [ -t 1 ] && [ -t 2 ] && echo std-tty; "
        "{ : </dev/tty; } 2>/dev/null && echo controlling-tty; "
        "stty size; "
        "ls -1 /proc/self/fd; "
        "echo \"dir:$PWD\" \"var:$ONLY\"; "
        "echo ready; read -r line; echo \"got:$line\"; exit 3");
    cmd.Stdout = testsupport::Borrowed(out);
    cmd.Env = std::vector<std::string>{"ONLY=here", "PATH=" + std::string(std::getenv("PATH"))};
    cmd.Dir = "/tmp";
    // The first run at a terminal makes the one pipe that carries terminal
    // signals for the whole process; counted from there, a run leaves nothing.
    Command warmUp = bashCommand("true");
    StringWriter ignored;
    warmUp.Stdout = testsupport::Borrowed(ignored);
    (void)RunInPseudoTerminal(warmUp, outer.Terminal());
    size_t fdsBefore = openFds();

    auto run = std::async(std::launch::async, [&] { return RunInPseudoTerminal(cmd, outer.Terminal()); });
    out.WaitFor("ready\r\n");
    outer.Type("hello there\n");
    auto [err, fallBack] = run.get();

    EXPECT_FALSE(fallBack);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Text(), "process exited with code 3");
    // Only the terminal is inherited (3 is the directory ls reads). The line
    // shows twice: the child's terminal echoes it, then the child prints it.
    EXPECT_EQ(out.Str(),
              "std-tty\r\ncontrolling-tty\r\n23 97\r\n0\r\n1\r\n2\r\n3\r\ndir:/tmp var:here\r\n"
              "ready\r\nhello there\r\ngot:hello there\r\n");
    EXPECT_EQ(openFds(), fdsBefore);
}

// The parts of a terminal's modes that tcsetattr sets.
struct Modes {
    termios t{};
    explicit Modes(int fd) { ::tcgetattr(fd, &t); }
    bool operator==(const Modes& o) const {
        return t.c_iflag == o.t.c_iflag && t.c_oflag == o.t.c_oflag && t.c_cflag == o.t.c_cflag &&
               t.c_lflag == o.t.c_lflag && std::equal(std::begin(t.c_cc), std::end(t.c_cc), std::begin(o.t.c_cc)) &&
               ::cfgetispeed(&t) == ::cfgetispeed(&o.t) && ::cfgetospeed(&t) == ::cfgetospeed(&o.t);
    }
};

// While the child runs, the user's terminal hands on every key as typed and
// leaves the echo to the child's terminal; afterwards it has exactly the
// modes it had, whichever way the run ended. A terminal that is only our
// output is not touched.
TEST(PtyPosix, UsersTerminalIsRawWhileTheChildRunsAndRestoredAfter) {
    struct Row {
        std::string name;
        std::string program;
        std::string dir;
        bool inputIsTerminal;
        bool started;
        std::string error;
    } rows[] = {
        {"success", "bash", "", true, true, ""},
        {"entry fails", "bash", "", true, true, "process exited with code 3"},
        {"child never starts: plain run follows", "bash", "/no/such/dir", true, false,
         "chdir /no/such/dir: no such file or directory"},
        {"input is a pipe", "bash", "", false, true, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        OuterTerminal outer(80, 24);
        // A user's modes that raw mode would not produce by accident.
        termios t;
        ::tcgetattr(outer.user, &t);
        t.c_lflag |= ECHO | ECHOE | ICANON | ISIG | IEXTEN;
        t.c_iflag |= ICRNL | IXON;
        t.c_oflag |= OPOST | ONLCR;
        // Unused in canonical mode, changed by raw mode.
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 5;
        ::tcsetattr(outer.user, TCSANOW, &t);
        Modes before(outer.user);
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        UserTerminal user = row.inputIsTerminal ? outer.Terminal() : UserTerminal{pipeFds[0], outer.user};

        Screen out;
        Command cmd = NewCommand(row.program, {"-c", "echo ready; read -r l; echo \"[$l]\"; exit " +
                                                         std::string(row.error.empty() ? "0" : "3")});
        cmd.Dir = row.dir;
        cmd.Stdout = testsupport::Borrowed(out);
        auto run = std::async(std::launch::async, [&] { return RunInPseudoTerminal(cmd, user); });
        if (row.started) {
            out.WaitFor("ready\r\n");
            Modes during(outer.user);
            if (row.inputIsTerminal) {
                EXPECT_EQ(during.t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
                EXPECT_EQ(during.t.c_iflag & (ICRNL | IXON), 0u);
                EXPECT_EQ(during.t.c_oflag, before.t.c_oflag);
                EXPECT_EQ(during.t.c_cflag, before.t.c_cflag);
                // Enter sends CR, which the child's terminal turns into NL.
                outer.Type("line\r");
            } else {
                EXPECT_TRUE(during == before);
                ASSERT_EQ(::write(pipeFds[1], "line\n", 5), 5);
            }
        }
        auto [err, fallBack] = run.get();
        EXPECT_EQ(fallBack, !row.started);
        EXPECT_EQ(err ? err->Text() : "", row.error);
        if (row.started) {
            EXPECT_NE(out.Str().find("[line]"), std::string::npos) << out.Str();
        }
        EXPECT_TRUE(Modes(outer.user) == before);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
    }
}

// Keys reach the child byte for byte: Enter, Ctrl-C, the flow-control keys,
// Ctrl-V, Ctrl-Z, Ctrl-\ and a character beyond ASCII are not acted on by
// the user's terminal. The child's terminal, in raw mode too, passes them on.
TEST(PtyPosix, KeysReachTheChildByteForByte) {
    OuterTerminal outer(80, 24);
    Screen out;
    Command cmd = bashCommand("stty raw -echo; echo ready; timeout --foreground 10 od -An -tx1 -N11; echo end");
    cmd.Stdout = testsupport::Borrowed(out);
    auto run = std::async(std::launch::async, [&] { return RunInPseudoTerminal(cmd, outer.Terminal()); });
    out.WaitFor("ready");
    outer.Type("\r\x03\x11\x13\x16\x1a\x1c\x7f\xc3\xa9z");
    auto [err, fallBack] = run.get();
    EXPECT_FALSE(err);
    EXPECT_NE(out.Str().find(" 0d 03 11 13 16 1a 1c 7f c3 a9 7a"), std::string::npos) << out.Str();
}

// Ctrl-C is a key for the child's terminal, which interrupts the child.
TEST(PtyPosix, CtrlCInterruptsTheChildThroughItsTerminal) {
    OuterTerminal outer(80, 24);
    Screen out;
    Command cmd =
        bashCommand("trap 'echo caught; exit 5' INT; echo ready; read -r -t 10 l; echo \"not interrupted: $l\"");
    cmd.Stdout = testsupport::Borrowed(out);
    auto run = std::async(std::launch::async, [&] { return RunInPseudoTerminal(cmd, outer.Terminal()); });
    out.WaitFor("ready\r\n");
    outer.Type("\x03");
    auto [err, fallBack] = run.get();
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Text(), "process exited with code 5");
    EXPECT_NE(out.Str().find("caught"), std::string::npos) << out.Str();
}

// Keys typed after a run belong to whoever reads next, and the next run gets
// its own line.
TEST(PtyPosix, StopsForwardingWhenTheChildEnds) {
    OuterTerminal outer(80, 24);
    Screen out;
    Command quick = bashCommand("echo done");
    quick.Stdout = testsupport::Borrowed(out);
    auto [err, fallBack] = RunInPseudoTerminal(quick, outer.Terminal());
    EXPECT_FALSE(err);
    EXPECT_FALSE(fallBack);

    outer.Type("for the next reader\n");
    char buf[64] = {};
    ssize_t n = ::read(outer.user, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "for the next reader\n");

    Command reader = bashCommand("stty -echo; echo ready; read -r l; echo \"[$l]\"");
    reader.Stdout = testsupport::Borrowed(out);
    auto run = std::async(std::launch::async, [&] { return RunInPseudoTerminal(reader, outer.Terminal()); });
    out.WaitFor("ready\r\n");
    outer.Type("second\n");
    auto [err2, fallBack2] = run.get();
    EXPECT_FALSE(err2);
    EXPECT_EQ(out.Str(), "done\r\nready\r\n[second]\r\n");
}

TEST(PtyPosix, AllOutputIsWrittenBeforeReturning) {
    OuterTerminal outer(80, 24);
    StringWriter out;
    Command cmd = bashCommand("head -c 300000 /dev/zero | tr '\\0' x; printf END");
    cmd.Stdout = testsupport::Borrowed(out);
    auto [err, fallBack] = RunInPseudoTerminal(cmd, outer.Terminal());
    EXPECT_FALSE(err);
    EXPECT_EQ(out.Str(), std::string(300000, 'x') + "END");
}

// Output that cannot be written fails a run that would otherwise succeed;
// the terminal is still read to its end, so the child never blocks on it.
TEST(PtyPosix, OutputThatCannotBeWrittenFailsTheRun) {
    class Full : public Writer {
    public:
        std::pair<size_t, MaybeError> Write(std::string_view) override { return {0, Error("disk full")}; }
    } full;
    OuterTerminal outer(80, 24);
    Command cmd = bashCommand("head -c 300000 /dev/zero");
    cmd.Stdout = testsupport::Borrowed(full);
    auto [err, fallBack] = RunInPseudoTerminal(cmd, outer.Terminal());
    EXPECT_FALSE(fallBack);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Text(), "disk full");
}

TEST(PtyPosix, ABackgroundProcessHoldingTheTerminalIsNotWaitedFor) {
    OuterTerminal outer(80, 24);
    StringWriter out;
    // Deaf to the hang-up its terminal sends when the child ends, it would
    // hold the terminal for a minute.
    Command cmd = bashCommand("trap '' HUP; sleep 60 & echo $!");
    cmd.Stdout = testsupport::Borrowed(out);
    auto [err, fallBack] = RunInPseudoTerminal(cmd, outer.Terminal());
    EXPECT_FALSE(err);
    pid_t holder = std::atoi(out.Str().c_str());
    ASSERT_GT(holder, 0) << out.Str();
    EXPECT_EQ(::kill(holder, 0), 0) << "the runner waited for the background process";
    ::kill(holder, SIGKILL);
}

// Each case leaves the child unstarted and asks for a plain run.
TEST(PtyPosix, FallsBackWhenTheTerminalCannotBeUsed) {
    std::string marker = ::testing::TempDir() + "pty-started";
    std::filesystem::remove(marker);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    OuterTerminal sized(80, 24);
    std::string locked = ::testing::TempDir() + "pty-locked";
    std::filesystem::create_directories(locked);
    std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    struct Row {
        std::string name;
        UserTerminal user;
        std::string program;
        std::string dir;
        std::string error;
    } rows[] = {
        {"output not a terminal", {sized.user, pipeFds[1]}, "bash", "", "TIOCGWINSZ: inappropriate ioctl for device"},
        {"program not found", sized.Terminal(), "no-such-program-here", "",
         "exec: \"no-such-program-here\": executable file not found in %PATH%"},
        {"missing directory", sized.Terminal(), "bash", "/no/such/dir",
         "chdir /no/such/dir: no such file or directory"},
    };
    std::vector<Row> more;
    // Root enters any folder.
    if (::geteuid() != 0)
        more.push_back({"directory without search permission", sized.Terminal(), "bash", locked,
                        "chdir " + locked + ": permission denied"});
    more.insert(more.begin(), std::begin(rows), std::end(rows));
    for (const auto& row : more) {
        SCOPED_TRACE(row.name);
        Command cmd = NewCommand(row.program, {"-c", "touch " + marker});
        cmd.Dir = row.dir;
        auto [err, fallBack] = RunInPseudoTerminal(cmd, row.user);
        EXPECT_TRUE(fallBack);
        ASSERT_TRUE(err);
        EXPECT_EQ(err->Text(), row.error);
        EXPECT_FALSE(std::filesystem::exists(marker));
    }
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
    std::filesystem::remove_all(locked);
}

// A terminal that reports no size (a serial console, some harnesses) is a
// terminal all the same: the entry gets one of the default size.
TEST(PtyPosix, ATerminalWithoutASizeGetsTheDefaultOne) {
    struct Row {
        unsigned short cols, rows;
        std::string seen;  // stty size: rows, then columns
    } rows[] = {{0, 0, "24 80"}, {100, 0, "24 100"}, {0, 30, "30 80"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.seen);
        OuterTerminal outer(row.cols, row.rows);
        StringWriter out;
        Command cmd = bashCommand("stty size");
        cmd.Stdout = testsupport::Borrowed(out);
        auto [err, fallBack] = RunInPseudoTerminal(cmd, outer.Terminal());
        EXPECT_FALSE(fallBack);
        EXPECT_FALSE(err);
        EXPECT_EQ(out.Str(), row.seen + "\r\n");
    }
}

}  // namespace
}  // namespace tw::platform
