#include "platform/process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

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

Ran run(Command cmd) {
    StringWriter out, err;
    cmd.Stdout = &out;
    cmd.Stderr = &err;
    Ran r;
    r.err = platform::Run(cmd);
    r.out = out.str();
    r.err_ = err.str();
    return r;
}

Ran sh(const std::string& script) { return run(NewCommand("sh", {"-c", script})); }

class FailingWriter : public Writer {
public:
    std::pair<size_t, MaybeError> Write(std::string_view) override { return {0, Error("disk full")}; }
};

TEST(ExitStatusText, DecimalBelow65536HexFromThere) {
    struct Case {
        uint32_t code;
        const char* text;
    } cases[] = {
        {1, "exit status 1"},        {255, "exit status 255"},           {65535, "exit status 65535"},
        {65536, "exit status 0x10000"}, {0xC0000005, "exit status 0xc0000005"}, {0xFFFFFFFF, "exit status 0xffffffff"},
    };
    for (const auto& c : cases) EXPECT_EQ(ExitStatusText(c.code), c.text);
}

TEST(QuoteName, EscapesLikeAQuotedLiteral) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"docker", "\"docker\""},
        {"", "\"\""},
        {"my tool", "\"my tool\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"x\ty\n", "\"x\\ty\\n\""},
        {"\x01\x7f", "\"\\x01\\x7f\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"bad\xff", "\"bad\\xff\""},
        {"nb\xc2\xa0sp", "\"nb\\u00a0sp\""},
    };
    for (const auto& c : cases) EXPECT_EQ(QuoteName(c.in), c.out) << c.in;
}

TEST(Process, ExitCodesAndSignals) {
    struct Case {
        const char* script;
        std::optional<std::string> err;
    } cases[] = {
        {"exit 0", std::nullopt},
        {"exit 1", "exit status 1"},
        {"exit 3", "exit status 3"},
        {"exit 255", "exit status 255"},
        {"kill -KILL $$", "signal: killed"},
        {"kill -TERM $$", "signal: terminated"},
    };
    for (const auto& c : cases) {
        auto r = sh(c.script);
        if (c.err) {
            ASSERT_TRUE(r.err) << c.script;
            EXPECT_EQ(r.err->text(), *c.err);
        } else {
            EXPECT_FALSE(r.err) << c.script << ": " << r.err->text();
        }
    }
}

TEST(Process, StartFailuresNameTheirCause) {
    TempDir tmp;
    auto notExecutable = tmp.path / "data.txt";
    std::ofstream(notExecutable) << "x";

    Command missing = NewCommand("tw-no-such-program", {});
    Command withEnvNul = NewCommand("true", {});
    withEnvNul.Env = std::vector<std::string>{"A=1", std::string("B=x\0y", 5)};
    Command missingDir = NewCommand("true", {});
    missingDir.Dir = (tmp.path / "gone").string();
    Command denied = NewCommand(notExecutable.string(), {});

    struct Case {
        Command cmd;
        std::string err;
    } cases[] = {
        {missing, "exec: \"tw-no-such-program\": executable file not found in %PATH%"},
        {withEnvNul, "exec: environment variable contains NUL"},
        {missingDir, "chdir " + (tmp.path / "gone").string() + ": no such file or directory"},
        {denied, "exec \"" + notExecutable.string() + "\": permission denied"},
    };
    for (auto& c : cases) {
        auto r = run(c.cmd);
        ASSERT_TRUE(r.err) << c.err;
        EXPECT_EQ(r.err->text(), c.err);
    }
}

TEST(Process, StandardInputIsAtEndAndStreamsStaySeparate) {
    auto r = sh("if read x; then echo got; else echo eof; fi; echo err >&2");
    EXPECT_FALSE(r.err);
    EXPECT_EQ(r.out, "eof\n");
    EXPECT_EQ(r.err_, "err\n");
}

TEST(Process, EnvironmentListIsReducedAndIsAllTheChildSees) {
    Command cmd = NewCommand("env", {});
    cmd.Env = std::vector<std::string>{"HOME=y", "A=1", "home=x"};
    auto r = run(cmd);
    EXPECT_FALSE(r.err);
    EXPECT_EQ(r.out, "A=1\nhome=x\n");

    setenv("TW_PROCESS_TEST", "inherited", 1);
    r = run(NewCommand("env", {}));
    unsetenv("TW_PROCESS_TEST");
    EXPECT_NE(r.out.find("TW_PROCESS_TEST=inherited\n"), std::string::npos);
}

TEST(Process, WorkingDirectoryAndRelativeProgram) {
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

TEST(Process, ChildHoldsOnlyItsStandardStreams) {
    // A descriptor opened without close-on-exec, as a library might.
    int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    auto r = run(NewCommand("ls", {"/proc/self/fd"}));
    ::close(stray);
    EXPECT_FALSE(r.err);
    // 3 is the directory ls itself opens.
    EXPECT_EQ(r.out, "0\n1\n2\n3\n");
}

TEST(Process, LargeOutputOnBothStreamsArrivesComplete) {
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

TEST(Process, WriterFailureIsNotSuccess) {
    FailingWriter failing;
    StringWriter sink;
    // The program succeeds but its output was lost.
    Command echo = NewCommand("echo", {"hi"});
    echo.Stdout = &failing;
    echo.Stderr = &sink;
    auto err = platform::Run(echo);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->text(), "disk full");

    // A program that never stops writing ends instead of blocking on a full pipe.
    Command yes = NewCommand("yes", {});
    yes.Stdout = &failing;
    yes.Stderr = &sink;
    EXPECT_TRUE(platform::Run(yes));
}

TEST(Process, NullWritersDiscardOutput) {
    Command cmd = NewCommand("sh", {"-c", "echo out; echo err >&2"});
    EXPECT_FALSE(platform::Run(cmd));
}

}  // namespace
}  // namespace tw::platform
