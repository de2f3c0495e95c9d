#include "executors/shell/shell_executor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

#include "base/exit.h"
#include "executors/register.h"
#include "support/scoped_env.h"

namespace tw::executors {
namespace {

namespace fs = std::filesystem;
using model::Job;
using model::StringList;
using model::VariableMap;

// The entry is added after these words, so each list ends with the option that takes a command.
const StringList kBash = {"wsl", "--exec", "bash", "-c"};
const StringList kPowershell = {"powershell", "-noprofile", "-Command"};
const StringList kPwsh = {"pwsh", "-noprofile", "-Command"};
const StringList kCustom = {"bash", "-c"};

std::string systemPath() { return "PATH=/usr/local/bin:/usr/bin:/bin"; }

// Puts the stand-ins for wsl, powershell and pwsh first on our own search
// path; the jobs' environments do not matter for the lookup.
class ShellExecutorTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        path_.emplace("PATH", std::string(TARNWICK_FIXTURES) + "/exec/bin:" + (path ? path : ""));
    }
    void TearDown() override { path_.reset(); }

    engine::Engine& engineWith(const std::vector<std::string>& environ) {
        // Replaces the engine of an earlier call, so a reference from that call must no longer be
        // used.
        engine_ = engine::Engine::New(jobs_, {}, environ, console_);
        return *engine_;
    }

    static Job job(const std::string& type, StringList boot, model::PackedVariableMap vars = {}) {
        Job j;
        j.Name = "t";
        j.Shell = model::Shell{.Type = type, .Image = {}, .UidGid = {}, .BootCommand = std::move(boot), .Server = {}};
        j.WorkDir = ".";
        j.Variables = std::move(vars);
        return j;
    }

    MaybeError exec(Job& j, const std::string& entry, const std::vector<std::string>& environ = {systemPath()}) {
        ShellExecutor ex(engineWith(environ));
        // Goes straight to Execute, so the job's Script plays no part here.
        return ex.Execute(j, entry);
    }

    std::set<std::string> childEnv() {
        std::set<std::string> lines;
        std::istringstream s(out_.Str());
        for (std::string line; std::getline(s, line);) {
            // Drops the CR that converted output has before its LF, so the same names match for
            // both kinds of job. A value with a line break in it would count as several lines.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.insert(line);
        }
        return lines;
    }

    // Declared before console_, which is built from all three. Members are destroyed in reverse
    // order, so the engine goes before the console and the jobs.
    StringWriter out_, err_;
    StringReader in_;
    Console console_{out_, err_, in_};
    model::JobMap jobs_;
    std::unique_ptr<engine::Engine> engine_;
    std::optional<testsupport::ScopedEnv> path_;
};

// Only the bash type converts line ends: every LF gains a CR, even one that already has a CR
// before it. The sh case prints $0, which would be something other than "sh" if another argument
// followed the entry.
TEST_F(ShellExecutorTest, BootCommandOfEachTypeGetsTheEntryLast) {
    struct Case {
        std::string type;
        StringList boot;
        std::string entry, out;
    } cases[] = {
        // bash output gets CR LF; an existing CR before LF stays.
        {"bash", kBash, "printf 'a\\nb\\r\\n'", "a\r\nb\r\r\n"},
        {"custom", kCustom, "printf 'a\\nb'", "a\nb"},
        {"custom", {"sh", "-c"}, "echo \"$0\"", "sh\n"},
        {"powershell", kPowershell, "Write-Host \"a b\"", "[-noprofile]\n[-Command]\n[Write-Host \"a b\"]\n"},
        {"pwsh", kPwsh, "multi\nline", "[-noprofile]\n[-Command]\n[multi\nline]\n"},
    };
    for (auto& c : cases) {
        out_.clear();
        Job j = job(c.type, c.boot);
        EXPECT_FALSE(exec(j, c.entry)) << c.type;
        EXPECT_EQ(out_.Str(), c.out) << c.type;
        // The entry has to be added to a copy; otherwise a job's second entry would be passed
        // along with the first.
        EXPECT_EQ(*j.Shell->BootCommand, c.boot) << "boot command left as it was";
    }
}

TEST_F(ShellExecutorTest, FailuresPrintTheRawEntryAndHonourAllowFail) {
    fs::path missingDir = fs::temp_directory_path() / "tw-no-such-dir";
    struct Case {
        std::string what;
        Job j;
        std::string entry, reason;
    } cases[] = {
        {"exit code", job("custom", kCustom), "exit 3", "exit status 3"},
        {"program not found", job("custom", {"tw-no-such-shell", "-c"}), "true",
         "exec: \"tw-no-such-shell\": executable file not found in %PATH%"},
        {"NUL in a variable", job("custom", kCustom, {{"X", std::string("a\0b", 3)}}), "true",
         "exec: environment variable contains NUL"},
        {"missing work dir", job("custom", kCustom), "true",
         "chdir " + missingDir.string() + ": no such file or directory"},
        {"empty boot command", job("custom", {}), "true",
         "the shell's bootCommand is empty: there is no program to start"},
    };
    // Refers to the "missing work dir" row by position, so keep this index in step when rows are
    // added or moved.
    cases[3].j.WorkDir = missingDir.string();
    for (auto& c : cases) {
        for (bool allowFail : {false, true}) {
            out_.clear();
            c.j.AllowFail = allowFail;
            auto err = exec(c.j, c.entry);
            // For "exit 3" this gives "command exit 3 failed:", a line break and "exit status 3".
            // The text is printed in both rounds; AllowFail decides only whether it is also
            // returned.
            std::string message = "command " + c.entry + " failed:\n" + c.reason;
            EXPECT_EQ(out_.Str(), message + "\n") << c.what;
            if (allowFail) {
                EXPECT_FALSE(err) << c.what;
            } else {
                ASSERT_TRUE(err) << c.what;
                EXPECT_EQ(err->Text(), message);
            }
        }
    }
}

TEST_F(ShellExecutorTest, MessageShowsTheEntryAsWritten) {
    // The status 3 proves that the placeholder was filled in for the run, while the message keeps
    // it unfilled.
    Job j = job("custom", kCustom, {{"CODE", "3"}});
    ASSERT_TRUE(exec(j, "exit {{.CODE}}"));
    EXPECT_EQ(out_.Str(), "command exit {{.CODE}} failed:\nexit status 3\n");
}

// Names are compared without regard to case, as Windows does: a job's "home" removes the engine's
// "HOME=y" but keeps its own spelling.
TEST_F(ShellExecutorTest, JobVariablesWinOverEngineVariablesIgnoringCase) {
    struct Case {
        model::PackedVariableMap jobVars;
        std::set<std::string> present, absent;
    } cases[] = {
        {{{"HOME", "x"}}, {"HOME=x", "KEEP=1"}, {"HOME=y"}},
        {{{"home", "x"}}, {"home=x", "KEEP=1"}, {"HOME=y"}},
    };
    for (auto& c : cases) {
        out_.clear();
        Job j = job("custom", {"sh", "-c"}, c.jobVars);
        ASSERT_FALSE(exec(j, "env", {systemPath(), "HOME=y", "KEEP=1"}));
        auto env = childEnv();
        for (const auto& e : c.present) EXPECT_TRUE(env.count(e)) << e;
        for (const auto& e : c.absent) EXPECT_FALSE(env.count(e)) << e;
        EXPECT_FALSE(env.count("WSLENV=")) << "only bash jobs get WSLENV";
    }
}

// Each forwarded name gets "/u" and the names are joined with colons. The engine's PATH is left
// out, but only in that exact spelling and only when it comes from the engine, so "Path" and a
// job's own PATH both go in.
TEST_F(ShellExecutorTest, WslenvForwardsNamesIntoLinux) {
    struct Case {
        std::string what;
        std::vector<std::string> environ;
        model::PackedVariableMap jobVars;
        std::optional<StringList> excluded;
        std::string wslenv;
    } cases[] = {
        {"PATH and excluded names stay out; job variables go in",
         {systemPath(), "HOME=/root"},
         {{"X", "1"}},
         StringList{"HOME"},
         "X/u"},
        {"only PATH in capitals is special", {systemPath(), "Path=p"}, {}, std::nullopt, "Path/u"},
        {"a job variable named PATH is forwarded", {systemPath()}, {{"PATH", "/usr/bin:/bin"}}, std::nullopt, "PATH/u"},
        {"engine names first, then job names", {systemPath(), "A=1", "B=2"}, {{"C", "3"}}, StringList{}, "A/u:B/u:C/u"},
        {"nothing to forward", {systemPath()}, {}, std::nullopt, ""},
    };
    for (auto& c : cases) {
        out_.clear();
        Job j = job("bash", kBash, c.jobVars);
        j.VariablesExcluded = c.excluded;
        ASSERT_FALSE(exec(j, "printf '%s|%s' \"$WSLENV\" \"${HOME-unset}\"", c.environ)) << c.what;
        // The first case, with HOME=/root, expects "X/u|/root": exclusion keeps HOME out of WSLENV
        // without removing it from the environment.
        std::string home = "unset";
        for (const auto& e : c.environ)
            if (e.starts_with("HOME=")) home = e.substr(5);
        // An excluded name still reaches the launcher itself.
        EXPECT_EQ(out_.Str(), c.wslenv + "|" + home) << c.what;
    }
}

TEST_F(ShellExecutorTest, EachEntryStartsFreshWithInputAtEnd) {
    // Resolved first because pwd may print the real path where the temporary directory is a link.
    fs::path dir = fs::canonical(fs::temp_directory_path());
    Job j = job("custom", kCustom);
    j.WorkDir = dir.string();
    // One executor serves both entries, so a directory or variable kept between them would show in
    // the second output.
    ShellExecutor ex(engineWith({systemPath()}));
    ASSERT_FALSE(ex.Execute(j, "cd / && X=1 && pwd"));
    ASSERT_FALSE(ex.Execute(j, "pwd; echo \"${X-unset}\"; read line || echo eof"));
    EXPECT_EQ(out_.Str(), "/\n" + dir.string() + "\nunset\neof\n");
}

TEST_F(ShellExecutorTest, InteractiveWithRedirectedOutputRunsPlainly) {
    Job j = job("custom", kCustom);
    j.Shell->Interactive = true;
    // Our standard output goes to a file for the length of the run.
    ASSERT_EQ(fflush(stdout), 0);
    // Keeps the real standard output for later. The flush had to come first, or text still in the
    // buffer would have ended up in /dev/null.
    int saved = ::dup(1);
    int file = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(file, 1);
    // The result is only checked after standard output is back: a fatal assertion here would leave
    // the function with it still redirected.
    auto err = exec(j, "read line || echo eof");
    ::dup2(saved, 1);
    ::close(saved);
    ::close(file);
    EXPECT_FALSE(err);
    EXPECT_EQ(out_.Str(), "eof\n");
}

// What seq -f %060g writes for from..to (below a million), each line ending in eol.
std::string paddedLines(int from, int to, std::string_view eol) {
    std::string s;
    s.reserve(static_cast<size_t>(to - from + 1) * (60 + eol.size()));
    // Reused for every number without being cleared. That works because the numbers only grow, so
    // each one overwrites all the digits of the one before.
    std::string line(60, '0');
    for (int i = from; i <= to; ++i) {
        // Fills in digits from the right: 120 puts 0 at position 59, 2 at 58 and 1 at 57, then v
        // is 0 and the leading zeros stay.
        for (int k = 59, v = i; v; --k, v /= 10) line[k] = static_cast<char>('0' + v % 10);
        s.append(line).append(eol);
    }
    return s;
}

TEST_F(ShellExecutorTest, LargeOutputOnBothStreamsArrivesConverted) {
    // Both streams fill at the same time, so an executor that emptied one before the other would
    // leave the child stuck on a full pipe.
    Job j = job("bash", kBash);
    // About 18 MB on each stream at once.
    ASSERT_FALSE(exec(j, "seq -f %060g 1 300000 & seq -f %060g 500001 800000 >&2; wait"));
    // The ranges do not overlap, so a line on the wrong stream could not go unnoticed.
    std::string up = paddedLines(1, 300000, "\r\n"), down = paddedLines(500001, 800000, "\r\n");
    EXPECT_EQ(out_.Str().size(), up.size());
    // A plain true or false keeps a mismatch from printing megabytes of text; the size check above
    // gives the first hint.
    EXPECT_TRUE(out_.Str() == up);
    EXPECT_EQ(err_.Str().size(), down.size());
    EXPECT_TRUE(err_.Str() == down);
}

TEST_F(ShellExecutorTest, SummariesAndOutputKeepTheirOrder) {
    RegisterShellExecutors();
    // One writer for both streams, as a terminal shows them.
    Console shared{out_, out_, in_};
    Job j = job("custom", kCustom);
    j.Script = StringList{"echo a; echo e >&2", "echo b"};
    jobs_["build"] = j;
    jobs_["build"].Name = "build";
    auto e = engine::Engine::New(jobs_, {}, {systemPath()}, shared);
    e->RunJob("build");
    std::string s = out_.Str();
    // The order of a and e is not compared, as they come from different streams. The search for b
    // starts at the second summary, so nothing earlier can match.
    size_t first = s.find("(echo a; echo e >&2)"), a = s.find("a\n"), err = s.find("e\n"), second = s.find("(echo b)"),
           b = s.find("b\n", second);
    ASSERT_NE(first, std::string::npos) << s;
    ASSERT_NE(second, std::string::npos) << s;
    EXPECT_LT(first, a);
    EXPECT_LT(first, err);
    EXPECT_LT(a, second);
    EXPECT_LT(err, second);
    EXPECT_LT(second, b);
    // npos is the largest value, so the comparison above would also pass if b were missing.
    EXPECT_NE(b, std::string::npos);
}

TEST_F(ShellExecutorTest, FailedEntryEndsTheRunThroughTheEngine) {
    RegisterShellExecutors();
    Job j = job("custom", kCustom);
    j.Script = StringList{"exit 4", "echo never"};
    j.Name = "build";
    jobs_["build"] = j;
    auto e = engine::Engine::New(jobs_, {}, {systemPath()}, console_);
    try {
        e->RunJob("build");
        // Reached only if RunJob returns; a failed entry is expected to leave it by throwing.
        FAIL() << "the run went on";
    } catch (const ExitRequest& req) {
        // The command's own status 4 appears in the message, while the run itself asks to exit
        // with 1.
        EXPECT_EQ(req.status, 1);
    }
    EXPECT_NE(out_.Str().find("command exit 4 failed:\nexit status 4\n"), std::string::npos);
    // Covers the summary as well as the output: the second entry is not even announced.
    EXPECT_EQ(out_.Str().find("never"), std::string::npos);
}

}  // namespace
}  // namespace tw::executors
