// An interactive entry's terminal as a user at a real terminal meets it: the
// window closed, resized, the program stopped and sent to the background and
// back with a job-control shell. The test plays the terminal on a pseudo
// terminal whose session leader is the program (or a shell that starts it).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/run_binary.h"

namespace tw::e2e {
namespace {

using namespace std::chrono_literals;

// A terminal window with a program as the leader of its session.
class Window {
public:
    Window(const std::vector<std::string>& argv, const std::string& dir,
           const std::map<std::string, std::string>& env = {}) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        name_ = ::ptsname(master_);
        Resize(80, 24);
        held_ = ::open(name_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (::pipe2(stop_, O_CLOEXEC) != 0) return;
        std::vector<std::string> args = argv, envStore = EnvironmentWith(env);
        std::vector<char*> argp = ExecArray(args), envp = ExecArray(envStore);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setsid();
            int t = ::open(name_.c_str(), O_RDWR);
            if (t < 0 || ::chdir(dir.c_str()) != 0) _exit(126);
            ::dup2(t, 0);
            ::dup2(t, 1);
            ::dup2(t, 2);
            ::closefrom(3);
            ::execve(argp[0], argp.data(), envp.data());
            _exit(127);
        }
        reader_ = std::thread([this] { readScreen(); });
    }

    ~Window() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
        stopReading();
        if (held_ >= 0) ::close(held_);
        if (master_ >= 0) ::close(master_);
        for (int fd : stop_)
            if (fd >= 0) ::close(fd);
    }

    pid_t Pid() const { return pid_; }
    void Type(const std::string& keys) {
        ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    void Resize(unsigned short cols, unsigned short rows) {
        winsize ws{};
        ws.ws_col = cols;
        ws.ws_row = rows;
        ::ioctl(master_, TIOCSWINSZ, &ws);
    }
    // The window closes: the terminal hangs up for everyone in it.
    void Close() {
        stopReading();
        if (held_ >= 0) ::close(held_);
        held_ = -1;
        ::close(master_);
        master_ = -1;
    }
    // Waits until the terminal no longer echoes, the program having taken
    // the keys raw; the shell shows the job it continues first, whose
    // command has "entry" in it.
    bool AwaitRawKeys() {
        if (Await("entry", Screen().rfind("fg")) == std::string::npos) return false;
        auto until = std::chrono::steady_clock::now() + kPatience;
        while (Echoes()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    std::string Screen() {
        std::lock_guard<std::mutex> lock(mu_);
        return screen_;
    }
    // Waits for text to show after position from; returns where it ends, or npos.
    size_t Await(const std::string& text, size_t from = 0) {
        auto until = std::chrono::steady_clock::now() + kPatience;
        for (;;) {
            size_t at = Screen().find(text, from);
            if (at != std::string::npos) return at + text.size();
            if (std::chrono::steady_clock::now() > until) return std::string::npos;
            std::this_thread::sleep_for(10ms);
        }
    }
    // The terminal's modes, as the programs in it set them.
    std::string Modes() { return ModesOf(name_); }
    bool Echoes() {
        termios t{};
        int fd = ::open(name_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        bool echo = fd >= 0 && ::tcgetattr(fd, &t) == 0 && (t.c_lflag & ECHO);
        if (fd >= 0) ::close(fd);
        return echo;
    }

    int Wait() {
        int status = 0;
        auto until = std::chrono::steady_clock::now() + kPatience;
        for (;;) {
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) break;
            if (r < 0 && errno != EINTR) return -1;
            if (std::chrono::steady_clock::now() > until) {
                ADD_FAILURE() << "the program did not end\n" << Screen();
                ::kill(pid_, SIGKILL);
                until += kPatience;
            }
            std::this_thread::sleep_for(10ms);
        }
        reaped_ = true;
        return status;
    }

private:
    void readScreen() {
        char buf[4096];
        for (;;) {
            pollfd p[2] = {{master_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (p[1].revents) return;
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // EIO once no one holds the terminal
            std::lock_guard<std::mutex> lock(mu_);
            screen_.append(buf, static_cast<size_t>(n));
        }
    }
    void stopReading() {
        if (!reader_.joinable()) return;
        (void)!::write(stop_[1], "x", 1);
        reader_.join();
    }

    int master_ = -1;
    int held_ = -1;
    int stop_[2] = {-1, -1};
    std::string name_;
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::thread reader_;
    std::mutex mu_;
    std::string screen_;
};

class TerminalRelayTest : public BinaryTest {
protected:
    void jobs(const std::string& entry) {
        write("tarnwick.yml",
              "entry:\n"
              "  shell: {type: custom, interactive: true, bootCommand: [bash, -c]}\n"
              "  script:\n"
              "    - |\n" +
                  indent(entry) +
                  "  script:finalize:\n"
                  "    - touch finalized\n");
    }

    // A job-control shell in the window, with a plain prompt.
    std::vector<std::string> shell() { return {"/bin/bash", "--norc", "--noprofile", "-i"}; }
    // Its history goes to the test's folder, not the user's ~/.bash_history.
    std::map<std::string, std::string> shellEnv() {
        return {{"PS1", "$ "}, {"TW", TARNWICK_BIN}, {"HISTFILE", dir + "/history"}};
    }

private:
    static std::string indent(const std::string& text) {
        std::string out;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            out += "      " + text.substr(start, end - start) + "\n";
            start = end + 1;
        }
        return out;
    }
};

// The window closes while the entry, deaf to SIGHUP, waits for a line: its
// terminal hangs up too, it reads the end of input, and the run ends
// through the failure path.
TEST_F(TerminalRelayTest, AClosedWindowEndsTheEntry) {
    jobs("trap '' HUP\ntouch started\nread -r line\necho \"read:$?\" > after-read");
    Window window({TARNWICK_BIN, "entry"}, dir);
    ASSERT_TRUE(awaitFile("started")) << window.Screen();
    window.Close();
    int status = window.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(read("after-read"), "read:1\n");
    EXPECT_TRUE(exists("finalized"));
}

// A new window size reaches the entry's terminal, so full-screen programs
// redraw at it.
TEST_F(TerminalRelayTest, TheEntrysTerminalFollowsTheWindowSize) {
    // The entry looks until it sees the new size, then says so.
    jobs(
        "stty size\ntouch ready\nuntil [ \"$(stty size)\" = \"40 132\" ]; do sleep 0.05; done\necho \"now $(stty "
        "size)\"");
    Window window({TARNWICK_BIN, "entry"}, dir);
    size_t at = window.Await("24 80");
    ASSERT_NE(at, std::string::npos) << window.Screen();
    ASSERT_TRUE(awaitFile("ready"));
    window.Resize(132, 40);
    EXPECT_NE(window.Await("now 40 132", at), std::string::npos) << window.Screen();
    EXPECT_EQ(window.Wait(), 0);
}

// Started in the background of a job-control shell, the program leaves the
// keyboard alone; brought to the foreground at a silent prompt, it takes the
// keys raw, so the secret typed there shows nowhere.
TEST_F(TerminalRelayTest, ForegroundGivenLaterKeepsASecretHidden) {
    jobs("touch started\nread -rs -p \"pass\"\"word: \" pw\necho\necho \"length:${#pw}\"");
    Window window(shell(), dir, shellEnv());
    ASSERT_NE(window.Await("$ "), std::string::npos) << window.Screen();
    window.Type("\"$TW\" entry &\r");
    ASSERT_TRUE(awaitFile("started")) << window.Screen();
    size_t at = window.Await("password: ");
    ASSERT_NE(at, std::string::npos) << window.Screen();
    window.Type("fg\r");
    at = window.Await("fg", at);
    ASSERT_TRUE(window.AwaitRawKeys()) << window.Screen();
    window.Type("hunter2\r");
    at = window.Await("length:7", at);
    ASSERT_NE(at, std::string::npos) << window.Screen();
    EXPECT_EQ(window.Screen().find("hunter2"), std::string::npos) << window.Screen();
    ASSERT_NE(window.Await("$ ", at), std::string::npos) << window.Screen();
    window.Type("exit\r");
    window.Wait();
}

// Stopped from outside (kill -TSTP) during an entry, the program gives the
// shell its terminal back as it was; continued with fg, it takes the keys
// raw again.
TEST_F(TerminalRelayTest, StoppedFromOutsideItPutsTheModesBack) {
    jobs("echo $PPID > tw.pid\nread -rs -p \"pass\"\"word: \" pw\necho\necho \"length:${#pw}\"");
    // A job-control shell that leaves the terminal's modes to its jobs.
    Window window({"/bin/dash", "-i"}, dir, shellEnv());
    ASSERT_NE(window.Await("$ "), std::string::npos) << window.Screen();
    window.Type("\"$TW\" entry\r");
    size_t at = window.Await("password: ");
    ASSERT_NE(at, std::string::npos) << window.Screen();
    ASSERT_TRUE(awaitFile("tw.pid"));
    EXPECT_FALSE(window.Echoes());
    ::kill(std::atoi(read("tw.pid").c_str()), SIGTSTP);
    at = window.Await("Stopped", at);
    ASSERT_NE(at, std::string::npos) << window.Screen();
    EXPECT_TRUE(window.Echoes());
    window.Type("fg\r");
    at = window.Await("fg", at);
    ASSERT_TRUE(window.AwaitRawKeys()) << window.Screen();
    window.Type("hunter2\r");
    at = window.Await("length:7", at);
    ASSERT_NE(at, std::string::npos) << window.Screen();
    EXPECT_EQ(window.Screen().find("hunter2"), std::string::npos) << window.Screen();
    ASSERT_NE(window.Await("$ ", at), std::string::npos) << window.Screen();
    window.Type("exit\r");
    window.Wait();
}

}  // namespace
}  // namespace tw::e2e
