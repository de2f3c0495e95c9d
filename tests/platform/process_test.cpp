#include "platform/process.h"
#include "support/borrowed_writer.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

#include "platform/interrupt.h"
#include "platform/lookpath.h"
#include "support/scoped_env.h"

namespace tw::platform {
namespace {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "tw-proc-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

struct Ran {
    MaybeError err;
    std::string out, err_;
};

// The writers are shared with the relay of background output, which may
// write into them after Run.
Ran runCommand(Command cmd, bool forcePosixSpawn) {
    auto out = std::make_shared<StringWriter>(), err = std::make_shared<StringWriter>();
    cmd.ForcePosixSpawn = forcePosixSpawn;
    cmd.Stdout = out;
    cmd.Stderr = err;
    Ran r;
    r.err = platform::Run(cmd);
    r.out = out->Str();
    r.err_ = err->Str();
    return r;
}

// Every start runs through the launcher's own path and through its
// posix_spawn fall-back.
class Process : public ::testing::TestWithParam<bool> {
protected:
    Ran run(Command cmd) { return runCommand(std::move(cmd), GetParam()); }
    Ran sh(const std::string& script) { return run(NewCommand("sh", {"-c", script})); }
    MaybeError start(Command& cmd) {
        cmd.ForcePosixSpawn = GetParam();
        return platform::Run(cmd);
    }
};

INSTANTIATE_TEST_SUITE_P(Launchers, Process, ::testing::Values(false, true),
                         [](const auto& launcher) { return launcher.param ? "PosixSpawn" : "Clone"; });

class FailingWriter : public Writer {
public:
    std::pair<size_t, MaybeError> Write(std::string_view) override { return {0, Error("disk full")}; }
};

TEST(ExitStatusText, DecimalBelow65536HexFromThere) {
    struct Case {
        uint32_t code;
        const char* text;
    } cases[] = {
        {1, "exit status 1"},
        {255, "exit status 255"},
        {65535, "exit status 65535"},
        {65536, "exit status 0x10000"},
        {0xC0000005, "exit status 0xc0000005"},
        {0xFFFFFFFF, "exit status 0xffffffff"},
    };
    for (const auto& c : cases) EXPECT_EQ(ExitStatusText(c.code), c.text);
}

TEST(LookPath, FirstExecutableFileOnThePathWins) {
    TempDir tmp;
    auto make = [&](const std::string& rel, fs::perms perms) {
        fs::create_directories((tmp.path / rel).parent_path());
        std::ofstream(tmp.path / rel) << "#!/bin/sh\n";
        fs::permissions(tmp.path / rel, perms);
    };
    make("a/tool", fs::perms::owner_read);        // not executable
    fs::create_directories(tmp.path / "b/tool");  // a directory
    make("c/tool", fs::perms::owner_all);
    make("d/tool", fs::perms::owner_all);
    make("here/tool", fs::perms::owner_all);
    std::string d = tmp.path.string();

    std::string savedDir = fs::current_path().string();
    struct Case {
        std::string path;
        std::optional<std::string> found;
    } cases[] = {
        {d + "/a:" + d + "/b:" + d + "/c:" + d + "/d", d + "/c/tool"},
        {d + "/a:" + d + "/a:" + d + "/d:" + d + "/c", d + "/d/tool"},
        {d + "/a:" + d + "/b", std::nullopt},
        // An empty entry is the current directory.
        {d + "/a::" + d + "/c", "./tool"},
    };
    fs::current_path(tmp.path / "here");
    for (const auto& c : cases) {
        testsupport::ScopedEnv path("PATH", c.path);
        EXPECT_EQ(LookPath("tool"), c.found) << c.path;
    }
    fs::current_path(savedDir);
}

TEST_P(Process, ExitCodesAndSignals) {
    struct Case {
        const char* script;
        std::optional<std::string> err;
    } cases[] = {
        {"exit 0", std::nullopt},        {"exit 1", "exit status 1"},         {"exit 3", "exit status 3"},
        {"exit 255", "exit status 255"}, {"kill -KILL $$", "signal: killed"}, {"kill -TERM $$", "signal: terminated"},
    };
    for (const auto& c : cases) {
        auto r = sh(c.script);
        if (c.err) {
            ASSERT_TRUE(r.err) << c.script;
            EXPECT_EQ(r.err->Text(), *c.err);
        } else {
            EXPECT_FALSE(r.err) << c.script << ": " << r.err->Text();
        }
    }
}

TEST_P(Process, StartFailuresNameTheirCause) {
    TempDir tmp;
    auto notExecutable = tmp.path / "data.txt";
    std::ofstream(notExecutable) << "x";

    Command missing = NewCommand("tw-no-such-program", {});
    Command withEnvNul = NewCommand("true", {});
    withEnvNul.Env = std::vector<std::string>{"A=1", std::string("B=x\0y", 5)};
    Command missingDir = NewCommand("true", {});
    missingDir.Dir = (tmp.path / "gone").string();
    Command denied = NewCommand(notExecutable.string(), {});
    // Found once, gone by the time it starts: an earlier entry may remove it.
    Command vanished = NewCommand((tmp.path / "gone-tool").string(), {});
    // Executable, but neither a binary nor a script with a #! line.
    auto noFormat = tmp.path / "data.bin";
    std::ofstream(noFormat) << std::string("\x7f\x01\x02", 3);
    fs::permissions(noFormat, fs::perms::owner_all);
    Command unknownFormat = NewCommand(noFormat.string(), {});

    struct Case {
        Command cmd;
        std::string err;
    } cases[] = {
        {missing, "exec: \"tw-no-such-program\": executable file not found in %PATH%"},
        {withEnvNul, "exec: environment variable contains NUL"},
        {missingDir, "chdir " + (tmp.path / "gone").string() + ": no such file or directory"},
        {denied, "exec \"" + notExecutable.string() + "\": permission denied"},
        {vanished, "exec \"" + (tmp.path / "gone-tool").string() + "\": no such file or directory"},
        {unknownFormat, "exec \"" + noFormat.string() + "\": exec format error"},
    };
    for (auto& c : cases) {
        auto r = run(c.cmd);
        ASSERT_TRUE(r.err) << c.err;
        EXPECT_EQ(r.err->Text(), c.err);
    }
}

// What `what` returns, computed by a process of the user nobody when we are
// root (who enters any folder), by us otherwise.
std::string asUnprivileged(const std::function<std::string()>& what) {
    if (::geteuid() != 0) return what();
    int p[2];
    if (::pipe(p) != 0) return "pipe failed";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(p[0]);
        std::string out = ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0
                              ? what()
                              : "cannot become nobody";
        (void)!::write(p[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(p[1]);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    ::close(p[0]);
    ::waitpid(pid, nullptr, 0);
    return out;
}

// A folder that can be seen but not entered is named as such, not taken
// for a program that cannot run.
TEST_P(Process, AFolderThatCannotBeEnteredIsNamed) {
    TempDir tmp;
    fs::permissions(tmp.path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    auto locked = tmp.path / "locked";
    fs::create_directory(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    std::string got = asUnprivileged([&] {
        Command cmd = NewCommand("true", {});
        cmd.Dir = locked.string();
        auto r = run(cmd);
        return r.err ? r.err->Text() : "started";
    });
    EXPECT_EQ(got, "chdir " + locked.string() + ": permission denied");
}

// The child's bit set for one signal in a "Sig...:" line of /proc/self/status.
bool statusHas(const std::string& status, const std::string& field, int sig) {
    auto at = status.find(field + ":\t");
    if (at == std::string::npos) return false;
    uint64_t bits = std::stoull(status.substr(at + field.size() + 2, 16), nullptr, 16);
    return (bits >> (sig - 1)) & 1;
}

void onSignal(int) {}

TEST_P(Process, ChildGetsDefaultSignalsAndOurMask) {
    // As the program sets itself up: handlers for the interrupts, broken
    // pipes ignored. SIGQUIT and SIGUSR2 ignored and SIGUSR1 blocked stand
    // for what we were started with (an interrupt signal ignored at our
    // start keeps no handler of ours).
    const int handled[] = {SIGINT, SIGTERM, SIGHUP}, ignored[] = {SIGPIPE, SIGQUIT, SIGUSR2};
    struct sigaction saved[NSIG] {};
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = onSignal;
    for (int sig : handled) ::sigaction(sig, &sa, &saved[sig]);
    sa.sa_handler = SIG_IGN;
    for (int sig : ignored) ::sigaction(sig, &sa, &saved[sig]);
    sigset_t usr1, before, after;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &usr1, &before);

    auto r = run(NewCommand("cat", {"/proc/self/status"}));
    ::pthread_sigmask(SIG_SETMASK, nullptr, &after);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    for (int sig : handled) ::sigaction(sig, &saved[sig], nullptr);
    for (int sig : ignored) ::sigaction(sig, &saved[sig], nullptr);

    ASSERT_FALSE(r.err) << r.err->Text();
    for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGHUP, SIGQUIT}) {
        if (sig != SIGQUIT) {
            EXPECT_FALSE(statusHas(r.out, "SigIgn", sig)) << strsignal(sig);
        }
        EXPECT_FALSE(statusHas(r.out, "SigBlk", sig)) << strsignal(sig);
    }
    // Anything else keeps what exec keeps, an interrupt signal ignored since
    // our start (nohup) too.
    EXPECT_TRUE(statusHas(r.out, "SigIgn", SIGQUIT));
    EXPECT_TRUE(statusHas(r.out, "SigIgn", SIGUSR2));
    EXPECT_TRUE(statusHas(r.out, "SigBlk", SIGUSR1));
    // Our own mask is as it was, not the all-blocked one of the start.
    EXPECT_TRUE(sigismember(&after, SIGUSR1));
    EXPECT_FALSE(sigismember(&after, SIGINT));
    EXPECT_FALSE(sigismember(&after, SIGCHLD));
}

TEST_P(Process, ChildLeadsItsOwnGroupUnlessInTheTerminalForeground) {
    auto r = sh("cut -d ' ' -f 1,5 /proc/$$/stat");
    ASSERT_FALSE(r.err) << r.err->Text();
    long pid = 0, group = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "%ld %ld", &pid, &group), 2) << r.out;
    if (ChildrenShareOurGroup()) EXPECT_EQ(group, ::getpgrp());
    else EXPECT_EQ(group, pid);
}

TEST_P(Process, StandardInputIsAtEndAndStreamsStaySeparate) {
    auto r = sh("if read x; then echo got; else echo eof; fi; echo err >&2");
    EXPECT_FALSE(r.err);
    EXPECT_EQ(r.out, "eof\n");
    EXPECT_EQ(r.err_, "err\n");
}

TEST_P(Process, EnvironmentListIsReducedAndIsAllTheChildSees) {
    Command cmd = NewCommand("env", {});
    cmd.Env = std::vector<std::string>{"HOME=y", "A=1", "home=x"};
    auto r = run(cmd);
    EXPECT_FALSE(r.err);
    EXPECT_EQ(r.out, "A=1\nhome=x\n");

    {
        testsupport::ScopedEnv inherited("TW_PROCESS_TEST", "inherited");
        r = run(NewCommand("env", {}));
    }
    EXPECT_NE(r.out.find("TW_PROCESS_TEST=inherited\n"), std::string::npos);
}

TEST_P(Process, WorkingDirectoryAndRelativeProgram) {
    TempDir tmp;
    auto script = tmp.path / "tool.sh";
    std::ofstream(script) << "#!/bin/sh\npwd\n";
    fs::permissions(script, fs::perms::owner_all);

    // A program named with a separator is taken relative to the working directory.
    Command cmd = NewCommand("./tool.sh", {});
    cmd.Dir = tmp.path.string();
    auto r = run(cmd);
    EXPECT_FALSE(r.err);
    EXPECT_EQ(r.out, fs::canonical(tmp.path).string() + "\n");
}

TEST_P(Process, ChildHoldsOnlyItsStandardStreams) {
    // A descriptor opened without close-on-exec, as a library might.
    int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    auto r = run(NewCommand("ls", {"/proc/self/fd"}));
    ::close(stray);
    EXPECT_FALSE(r.err);
    // 3 is the directory ls itself opens.
    EXPECT_EQ(r.out, "0\n1\n2\n3\n");
}

TEST_P(Process, LargeOutputOnBothStreamsArrivesComplete) {
    // About 18 MB on each stream at once; lines numbered so that a lost or
    // repeated chunk shows.
    auto r = sh("seq -f %060g 1 300000 & seq -f %060g 500001 800000 >&2; wait");
    EXPECT_FALSE(r.err);
    auto lines = [](int from, int to) {
        std::string s, line(60, '0');
        for (int i = from; i <= to; ++i) {
            for (int k = 59, v = i; v; --k, v /= 10) line[k] = static_cast<char>('0' + v % 10);
            s.append(line).push_back('\n');
        }
        return s;
    };
    std::string up = lines(1, 300000), down = lines(500001, 800000);
    EXPECT_EQ(r.out.size(), up.size());
    EXPECT_TRUE(r.out == up);
    EXPECT_EQ(r.err_.size(), down.size());
    EXPECT_TRUE(r.err_ == down);
}

TEST_P(Process, WriterFailureIsNotSuccess) {
    FailingWriter failing;
    StringWriter sink;
    // The program succeeds but its output was lost.
    Command echo = NewCommand("echo", {"hi"});
    echo.Stdout = testsupport::Borrowed(failing);
    echo.Stderr = testsupport::Borrowed(sink);
    auto err = start(echo);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Text(), "disk full");

    // Lost output never kills the program: it is read on and dropped, so a
    // program that writes on after the failure runs to its end (no broken
    // pipe) and ends as it would have.
    Command writer = NewCommand("sh", {"-c", "head -c 20000000 /dev/zero; echo ran-to-the-end >&2; exit 3"});
    writer.Stdout = testsupport::Borrowed(failing);
    writer.Stderr = testsupport::Borrowed(sink);
    err = start(writer);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Text(), "exit status 3");
    EXPECT_EQ(sink.Str(), "ran-to-the-end\n");
}

TEST_P(Process, ABackgroundProcessHoldingTheOutputIsNotWaitedFor) {
    // What it writes before the grace is over still arrives; the one that
    // would hold the pipes for a minute does not hold us.
    auto r = sh("(sleep 0.1; echo late) & sleep 60 & echo $!; echo done >&2");
    EXPECT_FALSE(r.err);
    EXPECT_EQ(r.err_, "done\n");
    pid_t holder = std::atoi(r.out.c_str());
    ASSERT_GT(holder, 0) << r.out;
    EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), "late\n");
    EXPECT_EQ(::kill(holder, 0), 0) << "the launcher waited for the background process";
    ::kill(holder, SIGKILL);
}

TEST_P(Process, NullWritersDiscardOutput) {
    Command cmd = NewCommand("sh", {"-c", "echo out; echo err >&2"});
    EXPECT_FALSE(start(cmd));
}

}  // namespace
}  // namespace tw::platform
