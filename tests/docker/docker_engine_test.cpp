// The docker executor against a real engine: a private dockerd and a busybox
// image, the client that came with the daemon first on PATH.
#include <gtest/gtest.h>
#include <signal.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include "engine/engine.h"
#include "executors/docker/docker_executor.h"
#include "support/docker_test_engine.h"

namespace tw::executors {
namespace {

namespace fs = std::filesystem;
using model::StringList;
using model::VariableMap;
using testsupport::DockerTestEngine;
using testsupport::ScopedEnv;

// The search path the engine gives a container whose image sets none.
constexpr const char* kImagePath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// Mode 0644, for files only. Folders get full access, because creating a file needs write
// permission on its folder.
constexpr fs::perms kReadable =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

// 512 rounds of all 256 byte values make 131072 bytes. They include NUL, line ends and sequences
// that are not UTF-8, and they exceed the 64 KiB a Linux pipe holds by default, so the output has
// to be drained while the command still runs.
std::string bytes(bool descending) {
    std::string s;
    for (int round = 0; round < 512; ++round)
        for (int b = 0; b < 256; ++b) s += static_cast<char>(descending ? 255 - b : b);
    return s;
}

// When the private daemon cannot start, the report's first line says why,
// from the daemon's own log (shapes as dockerd 20.10 writes them).
TEST(DockerDaemonReport, FirstLineNamesTheCause) {
    // An info line that names no failure. It stands before and after the cause, so a report that
    // took the first or the last line of the log would be wrong.
    const std::string info =
        "time=\"2026-01-01T00:00:00Z\" level=info msg=\"[core] Channel Connectivity change\" "
        "module=grpc\n";
    struct Case {
        const char* name;
        std::string log;
        std::string firstLine;
    };
    // Two shapes carry a cause: a bare line, taken as it stands, and a level=error entry, whose
    // msg is unescaped and joined to its error field with a colon.
    const Case cases[] = {
        {"the bare fatal line, chatter after it",
         info + "failed to start daemon: Devices cgroup isn't mounted\n" + info + info,
         "dockerd did not start: failed to start daemon: Devices cgroup isn't mounted"},
        {"the last error of a daemon that never answered",
         info +
             "time=\"2026-01-01T00:00:01Z\" level=error msg=\"failed to mount \\\"overlay\\\"\" "
             "error=\"operation not permitted\"\n" +
             info,
         "dockerd did not start: failed to mount \"overlay\": operation not permitted"},
        {"no error at all", info + info, "dockerd did not start (its log names no error)"},
        {"an empty log", "", "dockerd did not start (its log names no error)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string report = testsupport::DaemonFailureReport("dockerd did not start", c.log);
        EXPECT_EQ(report.substr(0, report.find('\n')), c.firstLine) << report;
    }
}

// The log's end follows the cause, and only its end: a long log is not pasted whole.
TEST(DockerDaemonReport, KeepsOnlyTheLogsEnd) {
    std::string log;
    for (int i = 1; i <= 100; ++i) log += "time=\"t\" level=info msg=\"line " + std::to_string(i) + "\"\n";
    log += "failed to start daemon: the cause\n";
    std::string report = testsupport::DaemonFailureReport("dockerd did not start", log);
    EXPECT_TRUE(report.starts_with("dockerd did not start: failed to start daemon: the cause\n")) << report;
    EXPECT_TRUE(report.ends_with("line 100\"\nfailed to start daemon: the cause\n")) << report;
    EXPECT_EQ(report.find("line 81\""), std::string::npos) << report;
    EXPECT_NE(report.find("line 82\""), std::string::npos) << report;
}

// The engine is static and shared by the tests of this suite, while the environment and the work
// folder are made anew for each test. A container left by one test would be seen by the next,
// because the tests that list containers expect an empty list.
class DockerEngineTest : public ::testing::Test {
protected:
    // The raw pointer owns the engine from here until TearDownTestSuite. A failed start leaves it
    // null with the reason in problem_, and SetUp reports that in each test.
    static void SetUpTestSuite() { engine_ = DockerTestEngine::Start(problem_).release(); }
    static void TearDownTestSuite() {
        // Deleting a null pointer does nothing, so a failed start needs no check here.
        delete engine_;
        engine_ = nullptr;
    }

    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, but TearDown still runs and
        // has to cope with members not yet set.
        ASSERT_NE(engine_, nullptr) << problem_;
        path_.emplace("PATH", engine_->ClientDir() + ":" + std::getenv("PATH"));
        host_.emplace("DOCKER_HOST", engine_->Host());
        config_.emplace("DOCKER_CONFIG", engine_->ConfigDir());
        // nullopt stands for no value: a context or API version from the caller's own environment
        // could change which engine the client talks to, or how.
        context_.emplace("DOCKER_CONTEXT", std::nullopt);
        apiVersion_.emplace("DOCKER_API_VERSION", std::nullopt);

        // The current directory is what gets mounted; users in the container write into it.
        char tmpl[] = "/tmp/tw-docker-work-XXXXXX";
        // mkdtemp writes the final name into the buffer, so this has to be an array and not a
        // pointer to a literal. If it fails, work_ stays empty and TearDown removes nothing.
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        work_ = tmpl;
        fs::create_directories(work_ / "sub" / "deeper");
        testsupport::WriteTextFile(work_ / "sub" / "deeper" / "marker", "deep marker\n");
        testsupport::WriteTextFile(work_ / "sub" / "script.sh", "echo \"script ran in $(pwd)\"\n");
        testsupport::WriteTextFile(work_ / "up.bin", bytes(false));
        testsupport::WriteTextFile(work_ / "down.bin", bytes(true));
        // Container users other than root read and write here, whatever the umask.
        for (const auto& e : fs::recursive_directory_iterator(work_))
            fs::permissions(e.path(), e.is_directory() ? fs::perms::all : kReadable);
        // The iterator visits what is inside work_, not work_ itself, which mkdtemp creates with
        // mode 0700. Left so, it would shut out container users with another id.
        fs::permissions(work_, fs::perms::all);
        cwd_ = fs::current_path();
        fs::current_path(work_);
    }

    void TearDown() override {
        // Taking the error code keeps a failed removal from throwing out of TearDown, for example
        // on files that a container's root user wrote.
        std::error_code ec;
        // Leave the folder before it is removed. Both paths are still empty when SetUp stopped
        // early.
        if (!cwd_.empty()) fs::current_path(cwd_);
        if (!work_.empty()) fs::remove_all(work_, ec);
        // Undone in the reverse order of SetUp; resetting an optional that was never filled does
        // nothing.
        apiVersion_.reset();
        context_.reset();
        config_.reset();
        host_.reset();
        path_.reset();
    }

    static DockerTestEngine* engine_;
    static std::string problem_;
    std::optional<ScopedEnv> path_, host_, config_, context_, apiVersion_;
    fs::path work_, cwd_;
};

DockerTestEngine* DockerEngineTest::engine_ = nullptr;
std::string DockerEngineTest::problem_;

// Calls DockerExecutor directly, not through the built program. Each case compares the returned
// error, both streams byte for byte, and the files the container left in the mounted folder with
// their owners.
TEST_F(DockerEngineTest, EntriesRunInContainers) {
    struct File {
        std::string path;  // below the current directory
        std::string content;
        uid_t owner;
    };
    struct Case {
        std::string what;
        // Also a template: {{.NAME}} is filled in from the variables before the line runs.
        std::string line;
        std::string out;  // everything on the system's standard output, failure message included
        std::string err = "";
        std::string error = "";  // the returned error; empty for none
        // Taken relative to the mount point and cleaned as a path. "../tmp" gives /tmp, and
        // "sub/../../../.." climbs past the root and stays at /. In "./sub//gone/../deeper/" the
        // folder gone does not exist, but it cancels out before the path is used.
        std::string workDir = "";
        // Left empty, the command runs as 1000:1000, as the case without it shows.
        std::string uidGid = "";
        // The entry follows these words as one last argument. After "sh -c" it is command text;
        // after a bare "sh" it is the name of a script file.
        StringList boot = {"sh", "-c"};
        // The engine's own variables. Its PATH is not handed on, since it names folders of the
        // host, so the container shows its default search path; a PATH set by the job is passed.
        std::vector<std::string> environ = {};
        std::optional<model::PackedVariableMap> vars = std::nullopt;
        // Names held back from the engine's variables only. TW_HIDDEN ends up unset, while
        // TW_SHARED still arrives because the job sets it too.
        std::optional<StringList> excluded = std::nullopt;
        bool allowFail = false;
        std::vector<File> files = {};
    };
    // Writes to both streams before it exits, so the cases also show that output before a failure
    // is kept.
    const std::string failing = "echo out; echo err >&2; exit {{.CODE}}";
    // The message quotes the entry as written, with {{.CODE}} not filled in, although the command
    // itself ran with 4. The printed form starts with a capital and ends in a line feed; the
    // returned error does neither.
    const std::string failed = "Command " + failing + " failed\nexit status 4\n";
    Case cases[] = {
        {.what = "no workDir: the mount point", .line = "pwd", .out = "/workdir\n"},
        {.what = "workDir below the mount shows the host's folder",
         .line = "pwd; cat marker",
         .out = "/workdir/sub/deeper\ndeep marker\n",
         .workDir = "sub/deeper"},
        {.what = "workDir cleaned",
         .line = "pwd; cat marker",
         .out = "/workdir/sub/deeper\ndeep marker\n",
         .workDir = "./sub//gone/../deeper/"},
        {.what = "workDir climbing out of the mount",
         .line = "pwd; ls /workdir/sub/deeper",
         .out = "/tmp\nmarker\n",
         .workDir = "../tmp"},
        {.what = "workDir climbing above the root", .line = "pwd", .out = "/\n", .workDir = "sub/../../../.."},
        {.what = "a file written lands in the current directory, owned by the default user",
         .line = "echo written > made.txt; id -u; id -g",
         .out = "1000\n1000\n",
         .files = {{"made.txt", "written\n", 1000}}},
        {.what = "uidGid given: root",
         .line = "echo by root > by-root.txt; id -u; id -g",
         .out = "0\n0\n",
         .workDir = "sub",
         .uidGid = "0:0",
         .files = {{"sub/by-root.txt", "by root\n", 0}}},
        {.what = "uidGid given: ids without a passwd entry",
         .line = "echo x > odd.txt; id -u; id -g",
         .out = "1234\n5678\n",
         .uidGid = "1234:5678",
         .files = {{"odd.txt", "x\n", 1234}}},
        {.what = "engine and job variables",
         .line = "echo \"$TW_ENGINE|$TW_BOTH|$TW_JOB|${TW_HIDDEN-unset}|$TW_SHARED|$PATH|{{.TW_BOTH}}\"",
         .out = "from engine|from job|a 'quoted'  value|unset|from job|" + std::string(kImagePath) + "|from job\n",
         .environ = {"PATH=/only/on/the/host", "TW_ENGINE=from engine", "TW_BOTH=from engine", "TW_HIDDEN=secret",
                     "TW_SHARED=from engine"},
         .vars =
             model::PackedVariableMap{
                 {"TW_BOTH", "from job"}, {"TW_JOB", "a 'quoted'  value"}, {"TW_SHARED", "from job"}},
         .excluded = StringList{"TW_HIDDEN", "TW_SHARED"}},
        {.what = "a job's PATH is passed",
         .line = "echo \"$PATH\"",
         .out = "/bin:/usr/bin\n",
         .environ = {"PATH=/only/on/the/host"},
         .vars = model::PackedVariableMap{{"PATH", "/bin:/usr/bin"}}},
        {.what = "multi-word boot command",
         .line = "echo \"$TW_BOOT $0\"",
         .out = "boot sh\n",
         .boot = {"env", "TW_BOOT=boot", "sh", "-c"}},
        {.what = "one-word boot command runs the line as a script file",
         .line = "script.sh",
         .out = "script ran in /workdir/sub\n",
         .workDir = "sub",
         .boot = {"sh"}},
        {.what = "status 4 fails the entry",
         .line = failing,
         .out = "out\n" + failed,
         .err = "err\n",
         .error = "command " + failing + " failed\nexit status 4",
         .vars = model::PackedVariableMap{{"CODE", "4"}}},
        {.what = "status 4 with allowFail",
         .line = failing,
         .out = "out\n" + failed,
         .err = "err\n",
         .vars = model::PackedVariableMap{{"CODE", "4"}},
         .allowFail = true},
        {.what = "both streams byte-exact",
         .line = "cat up.bin; cat down.bin >&2",
         .out = bytes(false),
         .err = bytes(true)},
    };

    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        model::Job job;
        job.Name = "container";
        job.Shell = model::Shell{.Type = "docker",
                                 .Image = DockerTestEngine::Image(),
                                 .UidGid = c.uidGid,
                                 .BootCommand = c.boot,
                                 .Server = {}};
        job.WorkDir = c.workDir;
        job.Variables = c.vars;
        job.VariablesExcluded = c.excluded;
        // Changes only the returned error: the failure message is printed either way, but with
        // allowFail the call reports success.
        job.AllowFail = c.allowFail;

        StringWriter out, err;
        StringReader in;
        Console console{out, err, in};
        model::JobMap jobs;
        // The job map stays empty because the job is handed to Execute directly.
        auto engine = engine::Engine::New(jobs, {}, c.environ, console);
        DockerExecutor executor(*engine);
        auto error = executor.Execute(job, c.line);

        // An empty error means success and is compared as empty text.
        EXPECT_EQ(error ? error->Text() : "", c.error);
        // Byte streams: a mismatch is shown by its size first, not by its whole text.
        EXPECT_EQ(out.Str().size(), c.out.size());
        EXPECT_TRUE(out.Str() == c.out) << out.Str().substr(0, 2000);
        EXPECT_EQ(err.Str().size(), c.err.size());
        EXPECT_TRUE(err.Str() == c.err) << err.Str().substr(0, 2000);
        for (const auto& f : c.files) {
            fs::path p = work_ / f.path;
            EXPECT_EQ(testsupport::ReadTextFile(p), f.content) << f.path;
            struct stat st {};
            // Fatal, because st is all zeros when stat fails, and owner 0 would then look right in
            // the case that runs as root.
            ASSERT_EQ(::stat(p.c_str(), &st), 0) << f.path;
            EXPECT_EQ(st.st_uid, f.owner) << f.path;
        }
    }
}

// The folder to mount may hold what the client's -v option splits at.
TEST_F(DockerEngineTest, FoldersWithColonsCommasAndQuotesAreMounted) {
    // Each name holds the colon that separates the fields of -v. A comma or a double quote has a
    // meaning of its own in the comma-separated syntax of --mount.
    for (std::string name : {"a:b", "c,d:e", "q\"r:s"}) {
        SCOPED_TRACE(name);
        fs::path folder = work_ / name;
        fs::create_directory(folder);
        // Set explicitly because the umask limits what create_directory grants, and the
        // container's user has to create a file in here.
        fs::permissions(folder, fs::perms::all);
        testsupport::WriteTextFile(folder / "marker", "found\n");
        // The current directory is what gets mounted, so the test steps into the folder and goes
        // back at the end of each pass.
        fs::current_path(folder);
        model::Job job;
        job.Name = "container";
        job.Shell = model::Shell{.Type = "docker",
                                 .Image = DockerTestEngine::Image(),
                                 .UidGid = {},
                                 .BootCommand = StringList{"sh", "-c"},
                                 .Server = {}};
        StringWriter out, err;
        StringReader in;
        Console console{out, err, in};
        model::JobMap jobs;
        auto engine = engine::Engine::New(jobs, {}, {}, console);
        DockerExecutor executor(*engine);
        // Reading marker shows that the right folder is mounted; made, looked for on the host
        // below, shows that writes reach it.
        auto error = executor.Execute(job, "cat marker; echo x > made");
        // The text after the check is evaluated only when it fails, so the error is not read while
        // there is none.
        EXPECT_FALSE(error) << error->Text() << "\n" << out.Str() << err.Str();
        EXPECT_EQ(out.Str(), "found\n");
        EXPECT_TRUE(fs::exists(folder / "made"));
        fs::current_path(work_);
    }
}

// The built program, interrupted while a container's command runs. The
// container's first process ignores the signals its client passes on, so
// the interrupt must stop the container itself; none is left afterwards.
TEST_F(DockerEngineTest, InterruptsEndTheContainer) {
    struct Case {
        std::string what;
        std::string entry;
        // One interrupt stops the container and still lets script:finalize run; a second one skips
        // that as well.
        int interrupts;
        bool failurePath;  // the second interrupt ends the run at once
    } cases[] = {
        {"the command is the container's first process", "touch started; exec sleep 1000", 1, true},
        {"the shell waits for the command", "touch started; sleep 1000; echo never", 1, true},
        {"a second interrupt", "touch started; exec sleep 1000", 2, false},
    };
    const std::map<std::string, std::string> env = {{"PATH", engine_->ClientDir() + ":" + std::getenv("PATH")},
                                                    {"DOCKER_HOST", engine_->Host()},
                                                    {"DOCKER_CONFIG", engine_->ConfigDir()}};
    // Every container of the engine, running or not.
    auto containers = [&] {
        // Removed first, so the list of an earlier call cannot be taken for this one.
        fs::remove(work_ / "ps.txt");
        // With --quiet only ids are printed, without a heading, so no containers means an empty
        // file.
        pid_t ps = testsupport::SpawnProcess({"docker", "ps", "--all", "--quiet"}, env, work_ / "ps.txt");
        EXPECT_EQ(testsupport::WaitExit(ps), 0);
        return testsupport::ReadTextFile(work_ / "ps.txt");
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Files left by the case before would satisfy the wait and the checks below at once.
        for (const char* f : {"started", "finalized", "never", "out.txt"}) fs::remove(work_ / f);
        // The entry goes into the YAML without quotes, so a new case must not hold a colon
        // followed by a space, or a space followed by #.
        testsupport::WriteTextFile(work_ / "tarnwick.yml",
                                   "box:\n"
                                   "  shell: {type: docker, image: " +
                                       DockerTestEngine::Image() +
                                       ", bootCommand: [sh, -c]}\n"
                                       "  script:\n"
                                       "    - " +
                                       c.entry +
                                       "\n"
                                       "  script:finalize:\n"
                                       "    - touch finalized\n");
        pid_t run = testsupport::SpawnProcess({TARNWICK_BIN, "box"}, env, work_ / "out.txt");
        // Fatal, because kill takes 0 and -1 as groups of processes: a failed spawn would send the
        // interrupt to the test itself and more.
        ASSERT_GT(run, 0);
        auto started = [&] { return fs::exists(work_ / "started"); };
        // The command creates this file through the mount, so the interrupts arrive while it runs
        // and not while the container is being started.
        ASSERT_TRUE(testsupport::WaitUntil(started, run)) << testsupport::ReadTextFile(work_ / "out.txt");
        for (int i = 0; i < c.interrupts; ++i) {
            // Keeps the two signals apart: a second SIGINT sent while the first is still pending
            // would merge with it.
            if (i) std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ::kill(run, SIGINT);
        }
        // Generous: reaching it means the run waits for the container's own end.
        int status = -1;
        // At most 6000 waits of 10 ms, about a minute. With WNOHANG waitpid returns 0 while the
        // program runs and leaves status alone.
        for (int i = 0; i < 6000 && ::waitpid(run, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // After a timeout status is still -1, which does not read as a normal exit, so the program
        // is ended here.
        if (!WIFEXITED(status)) testsupport::KillAndReap(run);
        std::string out = testsupport::ReadTextFile(work_ / "out.txt");
        // The program has to exit by itself with status 1; being killed by the signal does not
        // count.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << out;
        EXPECT_EQ(fs::exists(work_ / "finalized"), c.failurePath) << out;
        EXPECT_FALSE(fs::exists(work_ / "never"));
        EXPECT_EQ(containers(), "");
    }
}

// The processes still running (zombies count as gone) whose environment
// holds entry: what the run started against a given engine.
int liveWithEnvironment(const std::string& entry) {
    int live = 0;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string pid = e.path().filename().string();
        // Process folders have numeric names; others, such as self, are passed over. The cast
        // matters because isdigit is undefined for a negative char.
        if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0]))) continue;
        std::string stat = testsupport::ReadTextFile(e.path() / "stat");
        // The line reads "pid (name) state", and the name may itself hold spaces and parentheses,
        // so only the last ')' is sure to end it. In "12 (a) b) S" that is position 8, and the
        // state letter stands at 10.
        size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') continue;
        std::string env = testsupport::ReadTextFile(e.path() / "environ");
        // environ is a row of NAME=value strings, each ended by NUL. Whole strings are compared,
        // so a longer value with the same beginning does not count.
        for (size_t at = 0; at < env.size();) {
            size_t end = env.find('\0', at);
            // A last string without its NUL runs to the end of the text; at then passes the size
            // and the loop stops.
            if (end == std::string::npos) end = env.size();
            if (env.compare(at, end - at, entry) == 0) ++live;
            at = end + 1;
        }
    }
    return live;
}

// Interrupted at any moment, also while the client is still having its
// container made (which a stop leaves alone), an entry leaves no container.
// And whatever the engine does (here one that takes connections and never
// answers), one interrupt ends the run, two end it sooner, and no call of
// ours to the engine outlives the run.
TEST_F(DockerEngineTest, InterruptedEntriesLeaveNothingWhateverTheEngineDoes) {
    // The clean-up runs locally: what it does against an engine is its own
    // business, and an entry of the failure path is never cut short.
    testsupport::WriteTextFile(work_ / "tarnwick.yml",
                               "box:\n"
                               "  shell: {type: docker, image: " +
                                   DockerTestEngine::Image() +
                                   ", bootCommand: [sh, -c]}\n"
                                   "  jobs:finalize: [after]\n"
                                   "  script:\n"
                                   "    - exec sleep 1000\n"
                                   "after:\n"
                                   "  shell: {type: custom}\n"
                                   "  script: [touch finalized]\n");
    // Not const, because DOCKER_HOST is changed further down. The lambdas capture the map by
    // reference and use the new value from then on.
    std::map<std::string, std::string> env = {{"PATH", engine_->ClientDir() + ":" + std::getenv("PATH")},
                                              {"DOCKER_HOST", engine_->Host()},
                                              {"DOCKER_CONFIG", engine_->ConfigDir()}};
    // Runs the program, interrupts it `interrupts` times once the entry has
    // been announced and `delay` has passed; its exit status, -1 for a hang.
    auto interruptedRun = [&](std::chrono::milliseconds delay, int interrupts) {
        // Output of the run before would make announced true before the new run has written
        // anything.
        fs::remove(work_ / "out.txt");
        fs::remove(work_ / "finalized");
        pid_t run = testsupport::SpawnProcess({TARNWICK_BIN, "box"}, env, work_ / "out.txt");
        auto announced = [&] {
            return testsupport::ReadTextFile(work_ / "out.txt").find("[box]") != std::string::npos;
        };
        if (!testsupport::WaitUntil(announced, run)) return -1;
        std::this_thread::sleep_for(delay);
        for (int i = 0; i < interrupts; ++i) {
            // A full second, so the first interrupt has taken effect before the next one comes.
            if (i) std::this_thread::sleep_for(std::chrono::seconds(1));
            ::kill(run, SIGINT);
        }
        int status = -1;
        for (int i = 0; i < 6000 && ::waitpid(run, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!WIFEXITED(status)) {
            testsupport::KillAndReap(run);
            return -1;
        }
        return WEXITSTATUS(status);
    };
    // Call this only while env still names the real engine: against the silent one, docker ps
    // would wait for an answer that does not come.
    auto containers = [&] {
        fs::remove(work_ / "ps.txt");
        pid_t ps = testsupport::SpawnProcess({"docker", "ps", "--all", "--quiet"}, env, work_ / "ps.txt");
        EXPECT_EQ(testsupport::WaitExit(ps), 0);
        return testsupport::ReadTextFile(work_ / "ps.txt");
    };
    // The delays spread the interrupt over the start of the entry, from right after its
    // announcement to a point where the container may already be running.
    for (int ms : {0, 60, 100, 150, 300}) {
        SCOPED_TRACE("interrupted " + std::to_string(ms) + " ms after the entry was announced");
        EXPECT_EQ(interruptedRun(std::chrono::milliseconds(ms), 1), 1) << testsupport::ReadTextFile(work_ / "out.txt");
        // A single interrupt leaves the failure path to run, so the file made by the finalize job
        // has to be there.
        EXPECT_TRUE(fs::exists(work_ / "finalized"));
        EXPECT_EQ(containers(), "");
    }

    // An engine that never answers.
    const fs::path socketPath = work_ / "silent.sock";
    // A listening socket that takes connections and does nothing more. SOCK_CLOEXEC keeps it from
    // being inherited by the programs started below.
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr starts out zeroed and the last byte is not written, so the path stays terminated. It is
    // about 38 characters long, and sun_path has room for 108 on Linux.
    std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 64), 0);
    std::atomic<bool> stop{false};
    std::thread taker([&] {
        // The connections are held open until the end. Closing one would tell the client that the
        // engine is gone, which is a failure it can react to and not silence.
        std::vector<int> held;
        while (!stop) {
            // Waits at most 100 ms, so the thread looks at stop again even when nobody connects. A
            // bare accept would block, and the join below might not return.
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) held.push_back(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        }
        for (int fd : held) ::close(fd);
    });
    env["DOCKER_HOST"] = "unix://" + socketPath.string();
    // The socket path is unique to this test, so docker clients that others run on the machine are
    // not counted.
    const std::string ours = "DOCKER_HOST=" + env["DOCKER_HOST"];
    for (int interrupts : {1, 2}) {
        SCOPED_TRACE(std::to_string(interrupts) + " interrupt(s), an engine that never answers");
        EXPECT_EQ(interruptedRun(std::chrono::milliseconds(500), interrupts), 1)
            << testsupport::ReadTextFile(work_ / "out.txt");
        // The second interrupt cuts the failure path short, so the file exists only after a single
        // one.
        EXPECT_EQ(fs::exists(work_ / "finalized"), interrupts == 1);
        // Counted after the program has ended, so any process found here is a client it started
        // and left behind.
        EXPECT_EQ(liveWithEnvironment(ours), 0);
    }
    // Set before the join, which would otherwise wait forever. The listener is closed only once
    // the thread has stopped using it.
    stop = true;
    taker.join();
    ::close(listener);
}

}  // namespace
}  // namespace tw::executors
