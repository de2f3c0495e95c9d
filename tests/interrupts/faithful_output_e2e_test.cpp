// What happens to output when we stop waiting for it. Stopping to wait is not
// stopping to read: after an interrupt a reader that keeps up gets all of the
// clean-up's output, and one that stalls costs the grace and no more; output
// that cannot be delivered is drained, never cut, so no entry dies of it;
// and what an entry leaves in the background keeps its output pipe. Each for
// every kind of stream a caller may hand us as standard output.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "e2e/run_binary.h"

namespace tw::e2e {
namespace {

using namespace std::chrono_literals;

const char* const kJobs =
    "main:\n"
    "  shell: {type: custom, bootCommand: [sh, -c]}\n"
    "  script:\n"
    "    - touch started; sleep 60\n"
    "  script:finalize:\n"
    "    - for i in $(seq 40); do head -c 100000 /dev/zero | tr '\\0' x; echo; sleep 0.1; done && touch printed\n"
    "    - touch second-finalize\n"
    "stalled:\n"
    "  shell: {type: custom, bootCommand: [sh, -c]}\n"
    "  script:\n"
    "    - touch started; head -c 1000000 /dev/zero; sleep 60\n"
    "  script:finalize:\n"
    "    - touch second-finalize\n"
    "test:\n"
    "  shell: {type: custom, bootCommand: [sh, -c]}\n"
    "  script:\n"
    "    - 'false'\n"
    "  script:finalize:\n"
    "    - seq 2000 && touch printed\n"
    "    - touch second-finalize\n"
    "background:\n"
    "  shell: {type: custom, bootCommand: [sh, -c]}\n"
    "  script:\n"
    "    - (while :; do echo log; sleep .5; done) & echo $! > holder\n"
    "    - sleep 4; kill -0 $(cat holder) && touch alive\n";

enum class Kind { Pipe, PipeOfAnotherUser, Fifo, Terminal, TerminalMaster, Socket };

const char* name(Kind k) {
    switch (k) {
    case Kind::Pipe: return "pipe";
    case Kind::PipeOfAnotherUser: return "pipe, program run as another user";
    case Kind::Fifo: return "named pipe";
    case Kind::Terminal: return "terminal";
    case Kind::TerminalMaster: return "master side of a pseudo terminal";
    case Kind::Socket: return "socket";
    }
    return "?";
}

void makeRaw(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return;
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
}

// The program's standard output (given) and the end the test reads (ours).
struct Sink {
    int given = -1;
    int ours = -1;
    ~Sink() {
        for (int fd : {given, ours})
            if (fd >= 0) ::close(fd);
    }
};

bool makeSink(Kind kind, const std::string& dir, Sink& s) {
    int p[2];
    switch (kind) {
    case Kind::Pipe:
    case Kind::PipeOfAnotherUser:
        if (::pipe2(p, O_CLOEXEC) != 0) return false;
        s.ours = p[0];
        s.given = p[1];
        return true;
    case Kind::Fifo: {
        std::string path = dir + "/fifo";
        if (::mkfifo(path.c_str(), 0600) != 0) return false;
        s.ours = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        s.given = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        return s.ours >= 0 && s.given >= 0 && ::fcntl(s.ours, F_SETFL, 0) == 0;
    }
    case Kind::Terminal:
    case Kind::TerminalMaster: {
        int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return false;
        int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0) return false;
        makeRaw(slave);
        s.given = kind == Kind::Terminal ? slave : master;
        s.ours = kind == Kind::Terminal ? master : slave;
        return true;
    }
    case Kind::Socket:
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p) != 0) return false;
        s.ours = p[0];
        s.given = p[1];
        return true;
    }
    return false;
}

// Reads what arrives and counts the bytes x; either at a pace (64 KiB each
// 50 ms, slower than the entry writes in bursts, faster on the whole) or not
// at all until told to drain.
class Reader {
public:
    Reader(int fd, bool keepUp) : fd_(fd), keepUp_(keepUp) {
        thread_ = std::thread([this] { loop(); });
    }
    ~Reader() { Finish(); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Reads on until nothing has come for a while (a terminal's end is not
    // an end of file while the test holds both sides), then stops.
    size_t Finish() {
        draining_ = true;
        if (thread_.joinable()) thread_.join();
        return xs_;
    }

private:
    void loop() {
        char buf[65536];
        int quiet = 0;
        size_t paced = 0;
        for (;;) {
            if (!keepUp_ && !draining_) {
                std::this_thread::sleep_for(10ms);
                continue;
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) {
                if (draining_ && ++quiet >= 10) return;
                continue;
            }
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) return;
            quiet = 0;
            for (ssize_t i = 0; i < n; ++i) xs_ += buf[i] == 'x';
            // A terminal gives a few KiB a read: the pace counts bytes.
            paced += static_cast<size_t>(n);
            if (keepUp_ && !draining_ && paced >= sizeof buf) {
                paced = 0;
                std::this_thread::sleep_for(50ms);
            }
        }
    }

    int fd_;
    bool keepUp_;
    std::atomic<bool> draining_{false};
    size_t xs_ = 0;
    std::thread thread_;
};

class FaithfulOutputTest : public BinaryTest {
protected:
    // Starts the program with standard output `out`, standard error into
    // err.txt and nothing as input.
    pid_t start(const std::vector<std::string>& args, int out, bool asAnotherUser = false) {
        if (asAnotherUser) ::chmod(dir.c_str(), 0777);
        std::string errPath = dir + "/err.txt";
        std::vector<std::string> argStore{TARNWICK_BIN};
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<char*> argv = ExecArray(argStore);
        pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(dir.c_str()) != 0) _exit(126);
            int null = ::open("/dev/null", O_RDONLY);
            int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            ::dup2(null, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            if (asAnotherUser && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                                  ::setresuid(65534, 65534, 65534) != 0))
                _exit(125);
            ::execv(argv[0], argv.data());
            _exit(127);
        }
        return pid;
    }

    // The exit status, or -1 when the program outlived the patience (then killed).
    static int await(pid_t pid) {
        auto until = std::chrono::steady_clock::now() + kPatience;
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                return -1;
            }
            std::this_thread::sleep_for(20ms);
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    static std::vector<Kind> kinds() {
        std::vector<Kind> all = {Kind::Pipe, Kind::Fifo, Kind::Terminal, Kind::TerminalMaster, Kind::Socket};
        if (::geteuid() == 0) all.push_back(Kind::PipeOfAnotherUser);
        return all;
    }

    void fresh() {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        write("tarnwick.yml", kJobs);
    }
};

// Interrupted during its main entry, the job's clean-up prints 4 MB over 4 s
// to a reader that keeps up: all of it arrives, and both clean-up entries
// run to their end.
TEST_F(FaithfulOutputTest, AfterAnInterruptAReaderThatKeepsUpGetsAllOfTheCleanUp) {
    for (Kind kind : kinds()) {
        SCOPED_TRACE(name(kind));
        fresh();
        Sink sink;
        ASSERT_TRUE(makeSink(kind, dir, sink));
        Reader reader(sink.ours, true);
        pid_t pid = start({"main"}, sink.given, kind == Kind::PipeOfAnotherUser);
        ASSERT_TRUE(awaitFile("started"));
        ::kill(pid, SIGTERM);
        EXPECT_EQ(await(pid), 1) << read("err.txt");
        // Read to the end before our side closes: a terminal drops what it
        // still holds then. The x of the entry's summary line comes on top.
        EXPECT_GE(reader.Finish(), size_t{4'000'000}) << read("err.txt");
        EXPECT_TRUE(exists("printed"));
        EXPECT_TRUE(exists("second-finalize"));
    }
}

// The same with a reader that takes nothing: one interrupt still ends the
// run once the reader has taken nothing for the grace, the rest of the
// clean-up runs with its output dropped, and standard error says why.
TEST_F(FaithfulOutputTest, AfterAnInterruptAStalledReaderCostsTheGraceOnly) {
    for (Kind kind : kinds()) {
        SCOPED_TRACE(name(kind));
        fresh();
        Sink sink;
        ASSERT_TRUE(makeSink(kind, dir, sink));
        Reader reader(sink.ours, false);
        pid_t pid = start({"stalled"}, sink.given, kind == Kind::PipeOfAnotherUser);
        ASSERT_TRUE(awaitFile("started"));
        std::this_thread::sleep_for(300ms);  // the entry fills what the stream holds
        ::kill(pid, SIGTERM);
        EXPECT_EQ(await(pid), 1);
        EXPECT_TRUE(exists("second-finalize"));
        EXPECT_NE(read("err.txt").find("tarnwick: standard output lost (write: no reader took the output for 2 s "
                                       "after the interrupt)"),
                  std::string::npos)
            << read("err.txt");
    }
}

// `tarnwick test | head -n 20`: the reader goes away while the failure path
// prints. That entry is read on (no broken pipe kills it) and runs to its
// end, so does the next one, and standard error says once what was lost.
// A full disk is said the same way, and the run fails.
TEST_F(FaithfulOutputTest, LostOutputNeverKillsAnEntryAndIsSaidOnce) {
    fresh();
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    pid_t pid = start({"test"}, p[1]);
    ::close(p[1]);
    int lines = 0;
    char c = 0;
    while (lines < 20 && ::read(p[0], &c, 1) == 1) lines += c == '\n';
    ::close(p[0]);
    EXPECT_EQ(await(pid), 1);
    EXPECT_TRUE(exists("printed"));
    EXPECT_TRUE(exists("second-finalize"));
    std::string err = read("err.txt");
    EXPECT_EQ(err,
              "tarnwick: standard output lost (write: broken pipe): what follows is dropped, and the run ends "
              "with exit status 1\n");

    fresh();
    int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    pid = start({"test"}, full);
    ::close(full);
    EXPECT_EQ(await(pid), 1);
    EXPECT_EQ(read("err.txt"),
              "tarnwick: standard output lost (write: no space left on device): what follows is "
              "dropped, and the run ends with exit status 1\n");
}

// A process an entry leaves in the background keeps writing after the grace:
// its output is relayed while the next entry runs, and it is not killed by a
// pipe nobody reads.
TEST_F(FaithfulOutputTest, ABackgroundProcessKeepsItsOutput) {
    fresh();
    auto r = tw({"background"});
    pid_t holder = std::atoi(read("holder").c_str());
    if (holder > 0) ::kill(holder, SIGKILL);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(exists("alive"));
    // Printed after the second entry's summary: relayed, not held back.
    size_t second = r.out.find("(sleep 4;");
    ASSERT_NE(second, std::string::npos) << r.out;
    size_t after = 0;
    for (size_t at = r.out.find("log\n", second); at != std::string::npos; at = r.out.find("log\n", at + 1)) ++after;
    EXPECT_GE(after, 4u) << r.out;
}

}  // namespace
}  // namespace tw::e2e
