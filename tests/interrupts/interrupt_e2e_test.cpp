// Interrupts through the built program, with real signals: from a supervisor
// (kill) and typed at a terminal (Ctrl-C on a pseudo terminal). The first one
// fails the running entry and the job's failure path runs; a second one ends
// the program at once, after removing a container entry's container, which
// a third one stops waiting for. No child outlives the program in any case.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>

#include "e2e/run_binary.h"
#include "support/docker_test_engine.h"

namespace tw::e2e {
namespace {

using namespace std::chrono_literals;

// Processes of group pgid that still run (zombies count as gone: whether
// they are reaped is up to whoever adopted them), only those running the
// program named comm when one is given.
int liveMembers(int pgid, const std::string& comm = {}) {
    int live = 0;
    DIR* proc = ::opendir("/proc");
    if (!proc) return -1;
    while (dirent* e = ::readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::ifstream f(std::string("/proc/") + e->d_name + "/stat");
        std::string stat;
        std::getline(f, stat);
        size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        if (!comm.empty() && stat.substr(open + 1, close - open - 1) != comm) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        int ppid = 0, pgrp = 0;
        rest >> state >> ppid >> pgrp;
        if (pgrp == pgid && state != 'Z' && state != 'X') ++live;
    }
    ::closedir(proc);
    return live;
}

// The program running in the background, its output going to a file or, at
// a terminal, collected from the terminal by a reader thread.
class Background {
public:
    // With unreadOutput, standard output is a pipe that nobody reads (a pager
    // at its prompt, a stuck log shipper); standard error still goes to the file.
    Background(const std::string& dir, const std::vector<std::string>& args, bool atTerminal,
               bool unreadOutput = false) {
        std::string slaveName;
        int unread[2] = {-1, -1};
        if (unreadOutput && ::pipe2(unread, O_CLOEXEC) != 0) return;
        unread_ = unread[0];
        if (atTerminal) {
            master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
            slaveName = ::ptsname(master_);
            // A terminal of a size, as a user's is: an interactive entry
            // runs in a terminal of its own only then.
            winsize ws{};
            ws.ws_col = 80;
            ws.ws_row = 24;
            ::ioctl(master_, TIOCSWINSZ, &ws);
            slaveName_ = slaveName;
            // Held until the program has it, so it is never without a holder.
            held_ = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            modesBefore_ = ModesOf(held_);
        }
        std::vector<std::string> argStore{TARNWICK_BIN};
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<char*> argv;
        argv.reserve(argStore.size() + 1);
        for (auto& a : argStore) argv.push_back(a.data());
        argv.push_back(nullptr);

        pid_ = ::fork();
        if (pid_ == 0) {
            if (::chdir(dir.c_str()) != 0) _exit(126);
            if (atTerminal) {
                // A session of its own with the terminal as controlling
                // terminal: Ctrl-C goes to its foreground group.
                ::setsid();
                int t = ::open(slaveName.c_str(), O_RDWR);
                if (t < 0) _exit(126);
                ::dup2(t, 0);
                ::dup2(t, 1);
                ::dup2(t, 2);
            } else {
                ::setpgid(0, 0);
                int in = ::open("/dev/null", O_RDONLY);
                int out = ::open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (in < 0 || out < 0) _exit(126);
                ::dup2(in, 0);
                ::dup2(unreadOutput ? unread[1] : out, 1);
                ::dup2(out, 2);
            }
            ::closefrom(3);
            ::execv(argv[0], argv.data());
            _exit(127);
        }
        if (unread[1] >= 0) ::close(unread[1]);
        if (atTerminal) reader_ = std::thread([this] { readTerminal(); });
    }

    ~Background() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
        if (reader_.joinable()) reader_.join();
        if (held_ >= 0) ::close(held_);
        if (master_ >= 0) ::close(master_);
        if (unread_ >= 0) ::close(unread_);
    }

    // A signal as a supervisor sends it, to our process alone.
    void Signal(int sig) { ::kill(pid_, sig); }
    // To the program's whole process group, which it leads, as a supervisor
    // that ends a job does.
    void SignalGroup(int sig) { ::kill(-pid_, sig); }
    int Pid() const { return pid_; }
    // Keys typed at the terminal; "\x03" is Ctrl-C.
    void Type(const std::string& keys) {
        ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // The wait status; the program is killed when it does not end in time.
    int Wait() {
        int status = 0;
        auto until = std::chrono::steady_clock::now() + kPatience;
        for (;;) {
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) break;
            if (r < 0 && errno != EINTR) return -1;
            if (std::chrono::steady_clock::now() > until) {
                ADD_FAILURE() << "the program did not end";
                ::kill(pid_, SIGKILL);
                until += kPatience;
            }
            std::this_thread::sleep_for(10ms);
        }
        reaped_ = true;
        if (reader_.joinable()) reader_.join();
        return status;
    }

    // With an unread output: true once that pipe is full (but for the ends of
    // its pages), so the program's next write waits.
    bool AwaitOutputFull() {
        int capacity = ::fcntl(unread_, F_GETPIPE_SZ);
        auto until = std::chrono::steady_clock::now() + kPatience;
        for (;;) {
            int queued = 0;
            if (capacity > 0 && ::ioctl(unread_, FIONREAD, &queued) == 0 && queued >= capacity - 8192) return true;
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(10ms);
        }
    }

    // At a terminal: its modes now equal those it had before the program ran.
    bool ModesKept() { return ModesOf(slaveName_) == modesBefore_; }

    // At a terminal: the process group its Ctrl-C goes to.
    int ForegroundGroup() { return ::tcgetpgrp(master_); }

    // At a terminal: a process of a background group that writes to it is
    // stopped (SIGTTOU), as after `stty tostop`.
    bool StopBackgroundWriters() {
        int fd = ::open(slaveName_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios t{};
        bool ok = fd >= 0 && ::tcgetattr(fd, &t) == 0;
        t.c_lflag |= TOSTOP;
        ok = ok && ::tcsetattr(fd, TCSANOW, &t) == 0;
        if (fd >= 0) ::close(fd);
        return ok;
    }

    std::string TerminalText() {
        std::lock_guard<std::mutex> lock(mu_);
        return screen_;
    }

    bool AwaitText(const std::string& text) {
        auto until = std::chrono::steady_clock::now() + kPatience;
        while (TerminalText().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

private:
    void readTerminal() {
        char buf[4096];
        for (;;) {
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // EIO once no one holds the terminal
            std::lock_guard<std::mutex> lock(mu_);
            screen_.append(buf, static_cast<size_t>(n));
            if (held_ >= 0) {
                ::close(held_);
                held_ = -1;
            }
        }
    }

    pid_t pid_ = -1;
    bool reaped_ = false;
    int master_ = -1;
    std::string slaveName_;
    std::string modesBefore_;
    int held_ = -1;
    int unread_ = -1;  // the read end of an output nobody reads, held open
    std::thread reader_;
    std::mutex mu_;
    std::string screen_;
};

class InterruptTest : public BinaryTest {
protected:
    // Waits until the group recorded in file runs a `sleep`. A shell that
    // catches SIGINT (as sh -c does) defers one that arrives while it forks,
    // and the new child would miss the group's signal; a user's Ctrl-C in
    // that instant finds the same. The tests interrupt a settled entry.
    bool awaitSleep(const std::string& file) {
        auto until = std::chrono::steady_clock::now() + kPatience;
        for (;;) {
            int pgid = exists(file) ? std::atoi(read(file).c_str()) : 0;
            if (pgid > 0 && liveMembers(pgid, "sleep") > 0) return true;
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(10ms);
        }
    }

    // True once the group recorded in file has no running member left.
    bool groupGone(const std::string& file) {
        int pgid = std::atoi(read(file).c_str());
        if (pgid <= 0) return false;
        auto until = std::chrono::steady_clock::now() + kPatience;
        while (liveMembers(pgid) != 0) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    std::string output(Background& run) { return exists("out.txt") ? read("out.txt") : run.TerminalText(); }

    // Waits until the program's output holds a match of pattern; its first
    // group, or nullopt when none comes.
    std::optional<std::string> awaitOutput(Background& run, const std::regex& pattern) {
        auto until = std::chrono::steady_clock::now() + kPatience;
        for (;;) {
            std::smatch m;
            std::string out = output(run);
            if (std::regex_search(out, m, pattern)) return m[1].str();
            if (std::chrono::steady_clock::now() > until) return std::nullopt;
            std::this_thread::sleep_for(10ms);
        }
    }
};

std::string jobFile(bool interactive, bool allowFail, const std::string& mainEntry, const std::string& finalizeEntry) {
    std::string shell = std::string("  shell: {type: custom, bootCommand: [sh, -c], interactive: ") +
                        (interactive ? "true" : "false") + "}\n";
    return "main:\n" + shell + "  allowFail: " + (allowFail ? "true" : "false") +
           "\n"
           "  jobs:post: [after]\n"
           "  jobs:finalize: [cleanup]\n"
           "  script:\n"
           "    - '" +
           mainEntry +
           "'\n"
           "    - touch second-entry\n"
           "  script:post:\n"
           "    - touch post-stage\n"
           "  script:finalize:\n"
           "    - '" +
           finalizeEntry +
           "'\n"
           "after:\n" +
           shell +
           "  script: [touch post-job]\n"
           "cleanup:\n" +
           shell + "  script: [touch finalize-job]\n";
}

// Records the process group of the entry's shell in a file.
std::string recordGroup(const std::string& file) { return "cut -d\" \" -f5 /proc/$$/stat > " + file; }

// Waits, in a child of the shell, for the interrupt.
const std::string kWaitingEntry = recordGroup("child.pgid") + "; touch started; sleep 60; touch not-interrupted";

TEST_F(InterruptTest, FirstInterruptFailsTheEntryAndRunsTheFailurePath) {
    enum class Send { Sigint, Sigterm, Sighup, Sigquit, CtrlC };
    struct Case {
        const char* name;
        Send send;
        bool atTerminal;
        bool interactive;
        bool allowFail;
    } cases[] = {
        {"SIGINT from a supervisor", Send::Sigint, false, false, false},
        {"SIGTERM from a supervisor, entry may fail", Send::Sigterm, false, false, true},
        // A closed terminal window, a supervisor's quit.
        {"SIGHUP", Send::Sighup, false, false, false},
        {"SIGQUIT", Send::Sigquit, false, false, false},
        {"Ctrl-C at a terminal", Send::CtrlC, true, false, false},
        {"Ctrl-C at a terminal, interactive entry", Send::CtrlC, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        write("tarnwick.yml", jobFile(c.interactive, c.allowFail, kWaitingEntry, "touch finalize-stage"));

        Background run(dir, {"main"}, c.atTerminal);
        ASSERT_TRUE(awaitSleep("child.pgid")) << output(run);
        switch (c.send) {
        case Send::Sigint: run.Signal(SIGINT); break;
        case Send::Sigterm: run.Signal(SIGTERM); break;
        case Send::Sighup: run.Signal(SIGHUP); break;
        case Send::Sigquit: run.Signal(SIGQUIT); break;
        case Send::CtrlC: run.Type("\x03"); break;
        }
        int status = run.Wait();
        std::string out = output(run);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << out;
        EXPECT_TRUE(exists("finalize-stage")) << out;
        EXPECT_TRUE(exists("finalize-job")) << out;
        for (const char* skipped : {"not-interrupted", "second-entry", "post-stage", "post-job"})
            EXPECT_FALSE(exists(skipped)) << skipped << "\n" << out;
        EXPECT_TRUE(groupGone("child.pgid")) << "the interrupted entry's processes outlived the program";
        if (c.atTerminal) {
            EXPECT_TRUE(run.ModesKept());
        }
    }
}

// Our own output goes to a reader that lives but takes nothing, and the
// entry writes more than a pipe holds: one interrupt still ends the run,
// through the failure path, once the stalled write has waited its grace.
TEST_F(InterruptTest, AStalledOutputDoesNotOutlastTheInterrupt) {
    for (bool interactive : {false, true}) {
        SCOPED_TRACE(interactive ? "interactive entry, no terminal" : "plain entry");
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        write("tarnwick.yml", jobFile(interactive, false, "touch started; head -c 1000000 /dev/zero; sleep 60",
                                      "touch finalize-stage"));
        Background run(dir, {"main"}, false, true);
        ASSERT_TRUE(awaitFile("started"));
        ASSERT_TRUE(run.AwaitOutputFull());
        run.Signal(SIGTERM);
        int status = run.Wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << read("out.txt");
        EXPECT_TRUE(exists("finalize-stage"));
        EXPECT_TRUE(exists("finalize-job"));
    }
}

// An interactive entry at a terminal has our terminal raw; however an
// interrupt or a fatal signal ends it, the terminal gets its modes back.
TEST_F(InterruptTest, InterruptsAtATerminalLeaveItsModesAsTheyWere) {
    const std::string waitingFinalize = recordGroup("finalize.pgid") + "; touch finalize-started; sleep 60";
    constexpr int kCtrlC = 0;  // typed instead of sent
    struct Case {
        const char* name;
        int first;
        std::optional<int> second;  // sent during the clean-up, which then waits
    } cases[] = {
        {"SIGINT from a supervisor", SIGINT, std::nullopt},
        {"Ctrl-C typed", kCtrlC, std::nullopt},
        // The second ends us at once, in the middle of the interactive clean-up.
        {"a second SIGINT", SIGINT, SIGINT},
        {"a second Ctrl-C", SIGINT, kCtrlC},
        // No interrupt: it ends us during the entry.
        {"a fatal signal", SIGUSR1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        std::string finalizeEntry = c.second ? waitingFinalize : "touch finalize-stage";
        write("tarnwick.yml", jobFile(true, false, kWaitingEntry, finalizeEntry));

        Background run(dir, {"main"}, true);
        auto send = [&](int sig) {
            if (sig == kCtrlC) run.Type("\x03");
            else run.Signal(sig);
        };
        ASSERT_TRUE(awaitSleep("child.pgid")) << output(run);
        send(c.first);
        if (c.second) {
            ASSERT_TRUE(awaitSleep("finalize.pgid")) << output(run);
            send(*c.second);
        }
        int status = run.Wait();
        std::string out = output(run);
        if (c.first == SIGUSR1) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGUSR1) << status << "\n" << out;
        } else if (!c.second) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << out;
            EXPECT_TRUE(exists("finalize-stage")) << out;
        }
        EXPECT_FALSE(exists("not-interrupted")) << out;
        EXPECT_TRUE(run.ModesKept()) << out;
        if (c.second) {
            EXPECT_TRUE(groupGone("finalize.pgid")) << "the clean-up's processes outlived the program";
        }
    }
}

TEST_F(InterruptTest, SecondInterruptEndsAtOnceWithTheRunningChild) {
    const std::string finalizeEntry =
        recordGroup("finalize.pgid") +
        "; touch finalize-started; sleep 1; touch finalize-slept; sleep 60; touch finalize-done";
    struct Case {
        const char* name;
        std::string mainEntry;
        bool firstDuringEntry;
    } cases[] = {
        // The first interrupt hits the entry; the second the clean-up.
        {"interrupted entry", kWaitingEntry, true},
        // An ordinary failure; both interrupts arrive during the clean-up,
        // which the first one must not disturb.
        {"failed entry", "exit 3", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        write("tarnwick.yml", jobFile(false, false, c.mainEntry, finalizeEntry));

        Background run(dir, {"main"}, false);
        if (c.firstDuringEntry) {
            ASSERT_TRUE(awaitSleep("child.pgid")) << output(run);
            run.Signal(SIGTERM);
            ASSERT_TRUE(awaitFile("finalize-started")) << output(run);
        } else {
            ASSERT_TRUE(awaitFile("finalize-started")) << output(run);
            run.Signal(SIGTERM);
        }
        // Still running: the first interrupt is not passed on to the clean-up.
        ASSERT_TRUE(awaitFile("finalize-slept")) << output(run);
        ASSERT_TRUE(awaitSleep("finalize.pgid")) << output(run);
        run.Signal(SIGINT);
        int status = run.Wait();
        std::string out = output(run);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << out;
        EXPECT_FALSE(exists("finalize-done")) << out;
        EXPECT_FALSE(exists("finalize-job")) << out;
        EXPECT_TRUE(groupGone("finalize.pgid")) << "the clean-up entry's processes outlived the program";
    }
}

// An entry that ignores interrupts does not outlive the second one.
TEST_F(InterruptTest, SecondInterruptKillsAnEntryThatIgnoresThem) {
    write("tarnwick.yml",
          jobFile(false, false, "trap \"\" INT TERM HUP QUIT; " + kWaitingEntry, "touch finalize-stage"));
    Background run(dir, {"main"}, false);
    ASSERT_TRUE(awaitSleep("child.pgid")) << output(run);
    // Two different signals, so the second cannot merge with a first one
    // still pending.
    run.Signal(SIGINT);
    run.Signal(SIGTERM);
    int status = run.Wait();
    std::string out = output(run);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << out;
    EXPECT_TRUE(groupGone("child.pgid")) << "an entry that ignores interrupts outlived the program";
    EXPECT_FALSE(exists("not-interrupted"));
}

// An interrupt that lands in the last clean-up entry of the run fails no
// job, yet the run is not a success.
TEST_F(InterruptTest, AnInterruptInTheLastCleanUpIsNotASuccess) {
    write("tarnwick.yml",
          "main:\n"
          "  shell: {type: custom, bootCommand: [sh, -c]}\n"
          "  script: [true]\n"
          "  script:finalize:\n"
          "    - '" +
              kWaitingEntry + "'\n");
    Background run(dir, {"main"}, false);
    ASSERT_TRUE(awaitSleep("child.pgid")) << output(run);
    run.Signal(SIGINT);
    int status = run.Wait();
    std::string out = output(run);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << out;
    EXPECT_TRUE(groupGone("child.pgid"));
}

// A NUL inside an interactive entry must not cut the command short at a
// terminal: the entry is refused, not run as the text before the NUL.
TEST_F(InterruptTest, AnInteractiveEntryWithANulIsRefusedNotShortened) {
    std::filesystem::create_directories(dir + "/keep/important");
    write("tarnwick.yml",
          "wipe:\n"
          "  shell: {type: custom, bootCommand: [sh, -c], interactive: true}\n"
          "  script:\n"
          "    - \"rm -rf keep/\\0important/cache\"\n");
    Background run(dir, {"wipe"}, true);
    int status = run.Wait();
    std::string out = run.TerminalText();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << out;
    EXPECT_TRUE(exists("keep/important")) << out;
    EXPECT_NE(out.find("argument contains NUL"), std::string::npos) << out;
}

// Children stay where the terminal lets them read it: a password prompt
// reads the terminal itself, not the entry's standard input.
TEST_F(InterruptTest, AtATerminalAnEntryMayAskOnTheTerminal) {
    write("tarnwick.yml",
          "ask:\n"
          "  shell: {type: custom, bootCommand: [sh, -c]}\n"
          "  script:\n"
          "    - 'printf \"secret? \" > /dev/tty; read -r x < /dev/tty; echo \"got:$x\"'\n");
    Background run(dir, {"ask"}, true);
    ASSERT_TRUE(run.AwaitText("secret? ")) << run.TerminalText();
    run.Type("hunter2\n");
    int status = run.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << run.TerminalText();
    EXPECT_NE(run.TerminalText().find("got:hunter2"), std::string::npos) << run.TerminalText();
}

// The body of the stand-in client below; `here` (the test's folder) and
// `client` (the engine's client) are set before it.
constexpr const char* kStandInClient = R"(group() {
  cut -d' ' -f5 /proc/$$/stat > "$here/$1.new" && mv "$here/$1.new" "$here/$1.pgid"
}
case "$1" in
stop)
  group stop
  while :; do sleep 0.05; done ;;
rm)
  group rm
  echo 'the removal waits' >&2
  while [ ! -e "$here/rm-go" ]; do sleep 0.05; done ;;
esac
exec "$client" "$@"
)";

// Container entries against a private engine. A stand-in for the client,
// first on PATH, passes everything to the engine's client but two commands,
// which record their process groups: `docker stop` hangs, as against an
// engine that does not answer, so the entry runs on after the first
// interrupt; and `docker rm` says so on its standard error and waits until
// the test lets it go on, so that an interrupt can be sent while we wait.
class DockerInterruptTest : public InterruptTest {
protected:
    static void SetUpTestSuite() {
        try {
            engine_ = testsupport::DockerTestEngine::Start(problem_).release();
        } catch (const std::exception& e) {  // a machine folder we may not look into, without root
            problem_ = e.what();
        }
    }
    static void TearDownTestSuite() {
        delete engine_;
        engine_ = nullptr;
    }

    void SetUp() override {
        InterruptTest::SetUp();
        if (!engine_) GTEST_SKIP() << "no private docker engine: " << problem_.substr(0, problem_.find('\n'));
        path_.emplace("PATH", dir + "/bin:" + std::getenv("PATH"));
        host_.emplace("DOCKER_HOST", engine_->Host());
        config_.emplace("DOCKER_CONFIG", engine_->ConfigDir());
        context_.emplace("DOCKER_CONTEXT", std::nullopt);
        apiVersion_.emplace("DOCKER_API_VERSION", std::nullopt);
    }

    void TearDown() override {
        if (engine_) endLeftovers();
        apiVersion_.reset();
        context_.reset();
        config_.reset();
        host_.reset();
        path_.reset();
        InterruptTest::TearDown();
    }

    // A fresh folder with the stand-in client and a job whose entry waits in
    // its container; the container's user writes into the folder.
    void prepare() {
        namespace fs = std::filesystem;
        endLeftovers();
        fs::remove_all(dir);
        fs::create_directories(dir + "/bin");
        fs::permissions(dir, fs::perms::all);
        write("bin/docker", "#!/bin/sh\nhere='" + dir + "'\nclient='" + testsupport::DockerTestEngine::kClient + "'\n" +
                                kStandInClient);
        fs::permissions(dir + "/bin/docker", fs::perms::owner_all);
        write("tarnwick.yml",
              "box:\n"
              "  shell: {type: docker, image: " +
                  testsupport::DockerTestEngine::Image() + ", bootCommand: [sh, -c]}\n" +
                  "  script:\n"
                  "    - touch started; exec sleep 1000\n");
    }

    // The ids of the engine's containers, running or not.
    std::string containers() {
        std::string file = dir + "/ps.txt";
        std::filesystem::remove(file);
        pid_t ps =
            testsupport::SpawnProcess({testsupport::DockerTestEngine::kClient, "ps", "--all", "--quiet"}, {}, file);
        EXPECT_EQ(testsupport::WaitExit(ps), 0);
        return testsupport::ReadTextFile(file);
    }

    // What a case leaves: the containers it may leave on purpose, and the
    // stand-in's commands should they outlive the program.
    void endLeftovers() {
        for (const char* file : {"stop.pgid", "rm.pgid"}) {
            int pgid = exists(file) ? std::atoi(read(file).c_str()) : 0;
            if (pgid > 0 && liveMembers(pgid) > 0) ::kill(-pgid, SIGKILL);
        }
        std::istringstream ids(containers());
        for (std::string id; std::getline(ids, id);)
            testsupport::RunTool({testsupport::DockerTestEngine::kClient, "rm", "--force", id});
    }

    static testsupport::DockerTestEngine* engine_;
    static std::string problem_;
    std::optional<testsupport::ScopedEnv> path_, host_, config_, context_, apiVersion_;
};

testsupport::DockerTestEngine* DockerInterruptTest::engine_ = nullptr;
std::string DockerInterruptTest::problem_;

// The second interrupt kills the container's client and the hanging stop,
// and removes the container, saying so, in a process group of its own: out
// of reach of the terminal's Ctrl-C, and its messages still shown where
// background writers are stopped. A further interrupt, however sent, ends
// the wait at once: the removal is killed, and the line names the container
// left behind.
TEST_F(DockerInterruptTest, SecondInterruptRemovesTheContainerAndAThirdStopsWaiting) {
    enum class Third { None, CtrlC, Signal, GroupSignal };
    struct Case {
        const char* name;
        bool atTerminal;
        Third third;
    } cases[] = {
        {"at a terminal, the removal is waited for", true, Third::None},
        {"at a terminal, Ctrl-C again", true, Third::CtrlC},
        {"from a supervisor, the removal is waited for", false, Third::None},
        {"from a supervisor, a third signal", false, Third::Signal},
        {"from a supervisor, a signal to our whole group", false, Third::GroupSignal},
    };
    const std::regex waiting("tarnwick: removing container (\\S+) \\(up to 10 s\\); interrupt again to stop waiting");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prepare();
        Background run(dir, {"box"}, c.atTerminal);
        if (c.atTerminal) {
            ASSERT_TRUE(run.StopBackgroundWriters());
        }
        auto interrupt = [&](int sig) {
            if (c.atTerminal) run.Type("\x03");
            else run.Signal(sig);
        };
        ASSERT_TRUE(awaitFile("started")) << output(run);
        interrupt(SIGTERM);
        ASSERT_TRUE(awaitFile("stop.pgid")) << output(run);
        interrupt(SIGINT);
        std::optional<std::string> name = awaitOutput(run, waiting);
        ASSERT_TRUE(name) << output(run);
        ASSERT_TRUE(awaitFile("rm.pgid")) << output(run);
        const int removal = std::atoi(read("rm.pgid").c_str());
        EXPECT_TRUE(awaitOutput(run, std::regex("(the removal waits)"))) << output(run);
        EXPECT_NE(removal, run.Pid()) << "the removal runs in our process group";
        if (c.atTerminal) {
            EXPECT_NE(removal, run.ForegroundGroup()) << "the terminal's Ctrl-C would reach the removal";
        }

        switch (c.third) {
        case Third::None: write("rm-go", ""); break;
        case Third::CtrlC: run.Type("\x03"); break;
        case Third::Signal: run.Signal(SIGHUP); break;
        case Third::GroupSignal: run.SignalGroup(SIGINT); break;
        }
        int status = run.Wait();
        std::string out = output(run);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << out;
        EXPECT_TRUE(groupGone("rm.pgid")) << "the removal outlived the program";
        EXPECT_TRUE(groupGone("stop.pgid")) << "the stop outlived the program";
        const std::string left =
            "tarnwick: stopped waiting; container " + *name + " may be left (docker rm --force " + *name + ")";
        if (c.third == Third::None) {
            EXPECT_EQ(out.find(" may be left"), std::string::npos) << out;
            EXPECT_EQ(containers(), "") << out;
        } else {
            EXPECT_NE(out.find(left), std::string::npos) << out;
            EXPECT_NE(containers(), "") << "the removal was not stopped\n" << out;
        }
    }
}

}  // namespace
}  // namespace tw::e2e
