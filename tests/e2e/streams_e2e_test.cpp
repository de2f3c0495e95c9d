// The program's own standard streams as a careless caller hands them over:
// closed, full, non-blocking, or read by someone who leaves early. Output
// that does not arrive is never a success, and the failure path still runs.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "e2e/run_binary.h"

namespace tw::e2e {
namespace {

using namespace std::chrono_literals;

const char* const kJobs =
    "main:\n"
    "  shell: {type: custom, bootCommand: [sh, -c]}\n"
    "  jobs:finalize: [cleanup]\n"
    "  script:\n"
    "    - seq 1 200000\n"
    "    - touch second-entry\n"
    "  script:finalize:\n"
    "    - echo cleaning; touch finalize-stage\n"
    "cleanup:\n"
    "  shell: {type: custom, bootCommand: [sh, -c]}\n"
    "  script: [echo more; touch finalize-job]\n"
    "fds:\n"
    "  shell: {type: custom, bootCommand: [sh, -c]}\n"
    "  script:\n"
    "    - for fd in 0 1 2; do readlink /proc/$PPID/fd/$fd > fd$fd; done\n";

// Starts the program in dir with its standard streams set up by prepare
// (called in the child); returns its pid.
template <typename Prepare>
pid_t start(const std::string& dir, const std::vector<std::string>& args, Prepare prepare) {
    std::vector<std::string> argStore{TARNWICK_BIN};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(argStore.size() + 1);
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) _exit(126);
        prepare();
        ::execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return status;
}

using StreamsTest = BinaryTest;

TEST_F(StreamsTest, OutputThatCannotBeWrittenFailsTheCommand) {
    write("tarnwick.yml", kJobs);
    const std::vector<std::vector<std::string>> commands = {
        {"show-jobs"}, {"version"}, {"-dryrun", "fds"}, {}, {"fds"},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args.empty() ? "usage" : args[0]);
        int status = waitFor(start(dir, args, [] {
            int full = ::open("/dev/full", O_WRONLY);
            ::dup2(full, 1);
        }));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    }
}

// `tarnwick main | head -n 1`: the entry fails of the broken pipe instead of
// the program dying of SIGPIPE, and the failure path runs its commands.
TEST_F(StreamsTest, AReaderThatLeavesFailsTheEntryAndTheCleanUpStillRuns) {
    write("tarnwick.yml", kJobs);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    pid_t pid = start(dir, {"main"}, [&] {
        ::dup2(p[1], 1);
        ::close(p[0]);
        ::close(p[1]);
    });
    ::close(p[1]);
    char c = 0;
    while (c != '\n' && ::read(p[0], &c, 1) == 1) {}
    ::close(p[0]);
    int status = waitFor(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_FALSE(exists("second-entry"));
    EXPECT_TRUE(exists("finalize-stage"));
    EXPECT_TRUE(exists("finalize-job"));
}

// A caller may leave O_NONBLOCK on the pipe it hands us; a slow reader
// still gets every line.
TEST_F(StreamsTest, NonBlockingStandardOutputLosesNothing) {
    write("tarnwick.yml",
          "many:\n"
          "  shell: {type: custom, bootCommand: [sh, -c]}\n"
          "  script: [seq 1 200000]\n");
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    pid_t pid = start(dir, {"many"}, [&] {
        ::dup2(p[1], 1);
        ::fcntl(1, F_SETFL, ::fcntl(1, F_GETFL) | O_NONBLOCK);
        ::close(p[0]);
        ::close(p[1]);
    });
    ::close(p[1]);
    std::string out;
    char buf[4096];
    for (;;) {
        std::this_thread::sleep_for(100us);  // slower than the writer
        ssize_t n = ::read(p[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(p[0]);
    int status = waitFor(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string expected;
    for (int i = 1; i <= 200000; ++i) expected += std::to_string(i) + "\n";
    EXPECT_NE(out.find(expected), std::string::npos) << "lines lost: " << out.size() << " bytes arrived";
}

// Started with its standard streams closed, the program holds the null
// device there: no file or socket it opens later takes their place.
// With both of our streams in one place (`> log 2>&1`, every CI log), an
// entry's lines arrive in the order it wrote them, whichever stream took them.
TEST_F(StreamsTest, OneDestinationKeepsTheOrderOfBothStreams) {
    write("tarnwick.yml",
          "mixed:\n"
          "  shell: {type: custom, bootCommand: [sh, -c]}\n"
          "  script:\n"
          "    - 'i=0; while [ $i -lt 300 ]; do echo out$i; echo err$i >&2; i=$((i+1)); done'\n");
    std::string expected;
    for (int i = 0; i < 300; ++i) expected += "out" + std::to_string(i) + "\nerr" + std::to_string(i) + "\n";
    RunOptions one;
    one.dir = dir;
    one.oneOutput = true;
    auto r = RunTarnwick({"mixed"}, one);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;

    // Apart, each stream keeps its own lines.
    RunOptions apart;
    apart.dir = dir;
    r = RunTarnwick({"mixed"}, apart);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.find("out"), std::string::npos);
    EXPECT_NE(r.err.find("err299\n"), std::string::npos);
}

TEST_F(StreamsTest, ClosedStandardStreamsBecomeTheNullDevice) {
    write("tarnwick.yml", kJobs);
    int status = waitFor(start(dir, {"-dump-jobs", "fds"}, [] {
        ::close(0);
        ::close(1);
        ::close(2);
    }));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (const char* fd : {"fd0", "fd1", "fd2"}) EXPECT_EQ(read(fd), "/dev/null\n") << fd;
}

std::string chain(const char* list, int length) {
    // Appended piece by piece: GCC 12 at -O3 takes "j" + std::to_string(i)
    // for an overlapping copy (-Wrestrict).
    std::string yml;
    for (int i = 0; i < length; ++i) {
        yml += 'j';
        yml += std::to_string(i);
        yml += ":\n  ";
        yml += list;
        yml += ": [j";
        yml += std::to_string(i + 1);
        yml += "]\n";
    }
    yml += 'j';
    yml += std::to_string(length);
    yml += ": {}\n";
    return yml;
}

// A chain far deeper than any real job file is refused in words, before
// anything runs where the plan can see it, and never ends in a crash.
TEST_F(StreamsTest, DeepChainsOfJobsAreRefusedInWords) {
    struct Case {
        const char* list;
        int length;
        std::vector<std::string> args;
    } cases[] = {
        {"jobs:pre", 20000, {"-dryrun", "j0"}},
        {"jobs:post", 20000, {"j0"}},
        {"jobs:finalize", 50000, {"j0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        write("tarnwick.yml", chain(c.list, c.length));
        RunResult r = tw(c.args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.out.find("nested more than 1000 jobs deep"), std::string::npos) << r.out.substr(0, 2000);
    }
}

}  // namespace
}  // namespace tw::e2e
