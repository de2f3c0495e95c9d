/*
 * Checks how a job entry becomes a docker command line and how failures are reported. The path
 * tests call the helpers for the working directory, the mount and path cleaning directly. The
 * executor tests put a client that echoes its arguments first on PATH, run one line through a new
 * executor and split the captured output back into arguments. PATH, the client's exit status and
 * the current directory belong to the whole process, so the fixture restores them after each test
 * and some tests do so midway.
 */
#include "executors/docker/docker_executor.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <gtest/gtest.h>

#include "platform/lookpath.h"
#include "support/scoped_env.h"

namespace tw::executors {
namespace {

namespace fs = std::filesystem;
using model::Job;
using model::StringList;
using model::VariableMap;
using Args = std::vector<std::string>;
using testsupport::ScopedEnv;

// The directory is appended to /workdir and then cleaned, so an absolute "/opt/app" lands below
// /workdir too. Leading ".." steps can climb out, as "../x" gives "/x", but stop at the root.
// Backslashes are not separators, so a Windows path stays a single component.
TEST(DockerPaths, ContainerWorkDir) {
    struct Case {
        const char* workDir;
        const char* dir;
    } cases[] = {
        {"", "/workdir"},
        {".", "/workdir"},
        {"src", "/workdir/src"},
        {"./src/", "/workdir/src"},
        {"/opt/app", "/workdir/opt/app"},
        {"src/../lib", "/workdir/lib"},
        {"a//b/./c", "/workdir/a/b/c"},
        {"../x", "/x"},
        {"..", "/"},
        {"../../..", "/"},
        {"C:\\work\\src", "/workdir/C:\\work\\src"},
    };
    for (const auto& c : cases) EXPECT_EQ(ContainerWorkDir(c.workDir), c.dir) << c.workDir;
}

// The -v form separates its parts by colons, so a folder with a colon other than the one after a
// drive letter needs --mount. That form is comma-separated: a source containing a comma or quote
// is put in quotes as a whole field, with inner quotes doubled, so q"r:s becomes
// "source=/tmp/q""r:s".
TEST(DockerPaths, MountArgs) {
    struct Case {
        const char* folder;
        const char* option;
        const char* mount;
    } cases[] = {
        {"/home/u/project", "-v", "/home/u/project:/workdir"},
        {"/home/u/a,b", "-v", "/home/u/a,b:/workdir"},
        {"C:\\work\\project", "-v", "C:\\work\\project:/workdir"},
        {"/tmp/a:b", "--mount", "type=bind,source=/tmp/a:b,target=/workdir"},
        {"C:\\a:b", "--mount", "type=bind,source=C:\\a:b,target=/workdir"},
        {"/tmp/a,b:c", "--mount", "type=bind,\"source=/tmp/a,b:c\",target=/workdir"},
        {"/tmp/q\"r:s", "--mount", "type=bind,\"source=/tmp/q\"\"r:s\",target=/workdir"},
    };
    for (const auto& c : cases) {
        auto [option, mount] = MountArgs(c.folder);
        EXPECT_EQ(option, c.option) << c.folder;
        EXPECT_EQ(mount, c.mount) << c.folder;
    }
}

// Cleaning works on the text alone. In a relative path, ".." steps that have nothing left to
// cancel are kept: "a/../../b" uses up a and leaves "../b". An empty result is written as ".".
TEST(DockerPaths, CleanRelativePaths) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", "."},       {".", "."},    {"a/..", "."}, {"../a", "../a"}, {"a/../../b", "../b"}, {"../../a/..", "../.."},
        {"a/b/", "a/b"}, {"//a", "/a"},
    };
    for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.out) << c.in;
}

// Runs the executor against a stand-in client that writes back its arguments.
class DockerExecutorTest : public ::testing::Test {
protected:
    // The fixture directory goes in front of the existing PATH, so its client is found before an
    // installed one while other programs stay reachable.
    void SetUp() override {
        const char* path = std::getenv("PATH");
        path_.emplace("PATH", std::string(TARNWICK_FIXTURES) + "/exec/bin:" + (path ? path : ""));
        // Cases may set these directly; the guards put them back.
        dockerExit_.emplace("TW_DOCKER_EXIT", std::nullopt);
        cwd_ = fs::current_path().string();
    }
    // May run more than once in a test: resetting an empty guard does nothing, and cwd_ keeps its
    // value for the next call.
    void TearDown() override {
        dockerExit_.reset();
        path_.reset();
        fs::current_path(cwd_);
    }

    // The empty UidGid lets the executor choose the user, which head() expects to be 1000:1000.
    static Job job(StringList boot, std::string image = "alpine", model::PackedVariableMap vars = {}) {
        Job j;
        j.Name = "t";
        j.Shell = model::Shell{
            .Type = "docker", .Image = std::move(image), .UidGid = {}, .BootCommand = std::move(boot), .Server = {}};
        j.WorkDir = ".";
        j.Variables = std::move(vars);
        return j;
    }

    // environ becomes the engine's variables only; the client itself is looked up through the PATH
    // of the test process. The engine is kept in a member because the executor holds on to it by
    // reference.
    MaybeError exec(Job& j, const std::string& line, const std::vector<std::string>& environ = {"PATH=/usr/bin"}) {
        engine_ = engine::Engine::New(jobs_, {}, environ, console_);
        DockerExecutor ex(*engine_);
        return ex.Execute(j, line);
    }

    // Each argument ends with a NUL byte, so empty arguments and ones containing newlines come
    // back intact. Text after the last NUL, such as a failure message, is ignored.
    Args recorded() const {
        Args args;
        std::string s = out_.Str();
        for (size_t start = 0; start < s.size();) {
            size_t end = s.find('\0', start);
            if (end == std::string::npos) break;
            args.push_back(s.substr(start, end - start));
            start = end + 1;
        }
        return args;
    }

    // These are the arguments before any variables, in the order the executor must give them; --rm
    // removes the container once it ends.
    Args head(const std::string& workdir = "/workdir", const std::string& user = "1000:1000") const {
        return {"run", "--rm", "-v", cwd_ + ":/workdir", "--workdir=" + workdir, "--user", user};
    }
    static Args concat(Args a, const Args& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

    // The console refers to these streams and the engine to the console, so the order of
    // declaration matters: members are destroyed from the last to the first.
    StringWriter out_, err_;
    StringReader in_;
    Console console_{out_, err_, in_};
    model::JobMap jobs_;
    std::unique_ptr<engine::Engine> engine_;
    // Optional, so that a test can drop the guards and set them again halfway through.
    std::optional<ScopedEnv> path_, dockerExit_;
    std::string cwd_;
};

// The first boot word becomes the entry point; the other words follow the image, and the line
// comes last as a single argument. With {"bash", "-c"} this gives --entrypoint bash, the image, -c
// and the line. A one-word boot command leaves nothing between the image and the line.
TEST_F(DockerExecutorTest, ArgumentLists) {
    struct Case {
        std::string what;
        Job j;
        std::vector<std::string> environ;
        std::string line;
        Args expected;
    } cases[] = {
        {"default boot command",
         job({"bash", "-c"}),
         {"PATH=/usr/bin"},
         "echo hi",
         concat(head(), {"--entrypoint", "bash", "alpine", "-c", "echo hi"})},
        {"one-word boot command, given user, empty image",
         job({"sh"}, ""),
         {},
         "ls",
         concat(head("/workdir/lib", "0:0"), {"--entrypoint", "sh", "", "ls"})},
        {"engine variables filtered, job variables all passed",
         job({"bash", "-c"}, "img", {{"HOME", "/j"}, {"PATH", "/jp"}}),
         {"PATH=/usr/bin", "Path=p", "HOME=/h", "SECRET=s"},
         "x",
         concat(head(), {"-e", "Path=p", "-e", "HOME=/j", "-e", "PATH=/jp", "--entrypoint", "bash", "img", "-c", "x"})},
        {"a line with spaces, quotes and newlines stays one argument",
         job({"bash", "-c", "-e"}),
         {},
         "echo \"a  b\" 'c'\nexit 0\n",
         concat(head(), {"--entrypoint", "bash", "alpine", "-c", "-e", "echo \"a  b\" 'c'\nexit 0\n"})},
    };
    cases[1].j.Shell->UidGid = "0:0";
    cases[1].j.WorkDir = "src/../lib";
    // The exclusions apply to the engine's variables only. Its HOME and SECRET are dropped, and
    // PATH is held back anyway, which leaves Path; the job's own HOME and PATH still pass.
    cases[2].j.VariablesExcluded = StringList{"HOME", "SECRET"};
    // Collects the container names over all the cases, so a name used twice fails the insert
    // below.
    std::set<std::string> names;
    for (auto& c : cases) {
        out_.clear();
        EXPECT_FALSE(exec(c.j, c.line, c.environ)) << c.what;
        // Each container is named, just before the entry point, so that an
        // interrupt can stop it; the name is new for every entry.
        Args args = recorded();
        auto entry = std::find(args.begin(), args.end(), "--entrypoint");
        // Must hold before the iterator is moved back by two; with fewer arguments that would step
        // outside the vector.
        ASSERT_GE(entry - args.begin(), 2) << c.what;
        EXPECT_EQ(*(entry - 2), "--name") << c.what;
        const std::string name = *(entry - 1);
        EXPECT_TRUE(std::regex_match(name, std::regex("tarnwick-[0-9a-f]{12}-[0-9]+"))) << name;
        EXPECT_TRUE(names.insert(name).second) << name;
        // The name differs on every run, so the option and its value are removed before the exact
        // comparison.
        args.erase(entry - 2, entry);
        EXPECT_EQ(args, c.expected) << c.what;
        EXPECT_EQ(err_.Str(), "") << c.what;
    }
}

TEST_F(DockerExecutorTest, FailuresPrintTheRawLineAndHonourAllowFail) {
    // With this empty directory as the whole PATH, no docker client can be found.
    fs::path emptyDir = fs::temp_directory_path() / "tw-docker-empty-path";
    fs::create_directories(emptyDir);
    struct Case {
        std::string what;
        std::function<void(Job&)> prepare;
        std::string reason;
    } cases[] = {
        {"client exits with 1", [](Job&) { setenv("TW_DOCKER_EXIT", "1", 1); }, "exit status 1"},
        {"client not on the search path", [&](Job&) { setenv("PATH", emptyDir.c_str(), 1); },
         "exec: \"docker\": executable file not found in %PATH%"},
        {"empty boot command", [](Job& j) { j.Shell->BootCommand = StringList{}; },
         "the shell's bootCommand is empty: there is no entry point for the container"},
    };
    for (auto& c : cases) {
        // Each failure is tried both ways: the printed message must be the same, and only the
        // returned error depends on AllowFail.
        for (bool allowFail : {false, true}) {
            out_.clear();
            Job j = job({"bash", "-c"});
            j.AllowFail = allowFail;
            c.prepare(j);
            auto err = exec(j, "echo {{.X}}");
            // Undoes what the case set in the process environment before the next round prepares
            // its own. The captured output is not touched by this and can still be read.
            TearDown();
            SetUp();
            std::string out = out_.Str();
            std::string message = "Command echo {{.X}} failed\n" + c.reason + "\n";
            // Without this check the subtraction below would wrap around for a shorter output.
            // Only the tail is compared because the client may have echoed its arguments first.
            ASSERT_GE(out.size(), message.size()) << c.what;
            EXPECT_EQ(out.substr(out.size() - message.size()), message) << c.what;
            if (allowFail) {
                EXPECT_FALSE(err) << c.what;
            } else {
                ASSERT_TRUE(err) << c.what;
                // The returned text starts in lower case and has no final newline, unlike the
                // printed one.
                EXPECT_EQ(err->Text(), "command echo {{.X}} failed\n" + c.reason);
            }
        }
    }
    fs::remove_all(emptyDir);
}

TEST_F(DockerExecutorTest, UnreadableCurrentDirectoryFailsTheLine) {
    fs::path gone = fs::temp_directory_path() / "tw-docker-gone";
    fs::create_directories(gone);
    fs::current_path(gone);
    // Removing the directory while the process is still inside it makes the current path
    // unreadable, so there is nothing to mount. The whole output is compared, which also shows
    // that the client was not started.
    fs::remove(gone);
    Job j = job({"bash", "-c"});
    auto err = exec(j, "true");
    fs::current_path(cwd_);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Text(), "command true failed\ncannot read the current directory to mount it");
    EXPECT_EQ(out_.Str(), "Command true failed\ncannot read the current directory to mount it\n");
}

TEST_F(DockerExecutorTest, RealClientWithoutEngineFailsWithItsOwnMessage) {
    TearDown();  // the real client, not the stand-in
    if (!platform::LookPath("docker")) GTEST_SKIP() << "no docker client installed";
    for (bool allowFail : {false, true}) {
        out_.clear();
        err_.clear();
        Job j = job({"sh", "-c"});
        j.AllowFail = allowFail;
        // The host setting names a socket that does not exist.
        auto err = exec(j, "true", {"PATH=/usr/bin", "DOCKER_HOST=unix:///nonexistent/docker.sock"});
        EXPECT_EQ(err.has_value(), !allowFail);
        // Only the start is compared, because the exit status is the client's own choice.
        EXPECT_TRUE(out_.Str().starts_with("Command true failed\nexit status ")) << out_.Str();
        EXPECT_NE(err_.Str(), "") << "the client explains itself on standard error";
    }
}

}  // namespace
}  // namespace tw::executors
