// Entries whose expansion would run for hours or grow without end, through
// the built program. An interrupt (a real signal) stops an expansion: the
// entry fails, the job's failure path runs, the run ends with status 1, with
// every kind of shell. An expansion that outgrows its bounds ends the run as
// a template error does, with memory bounded meanwhile.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "e2e/run_binary.h"
#include "support/ssh_test_server.h"
#include "support/supervised_program.h"

namespace tw::e2e {
namespace {

using namespace std::chrono_literals;
using testsupport::SshTestAgent;
using testsupport::SshTestServer;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitized = true;
#else
constexpr bool kThreadSanitized = false;
#endif

// Outside the sanitizer builds (which reserve terabytes of address space)
// the program's address space is capped, so an expansion that grows without
// end fails on its own instead of taking the machine's memory.
class Program : public testsupport::SupervisedProgram {
public:
    Program(const std::string& dir, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env = {})
        : SupervisedProgram(dir, args, env, kSanitized ? 0 : rlim_t{4} << 30) {}
};

// Nothing but expansion: a million iterations of a million, writing nothing.
const std::string kRunaway = "{{ range iterate 1 1000000 }}{{ range iterate 1 1000000 }}{{ end }}{{ end }}";

// A job main whose entries run in shell, after a local job that leaves
// "started"; its stages and jobs leave marks of their own. "touch expanded"
// is the program the runaway entry would start once expanded.
std::string jobFile(const std::string& shell, bool allowFail, bool finalizeStage) {
    const std::string local = "  shell: {type: custom, bootCommand: [sh, -c]}\n";
    std::string text = "main:\n  shell: " + shell + "\n";
    text += std::string("  allowFail: ") + (allowFail ? "true" : "false") + "\n";
    text += "  jobs:pre: [begin]\n  jobs:post: [after]\n  jobs:finalize: [cleanup]\n";
    text += "  script:\n    - 'touch expanded " + kRunaway + "'\n    - touch second-entry\n";
    text += "  script:post: [touch post-stage]\n";
    if (finalizeStage) text += "  script:finalize: [touch finalize-stage]\n";
    text += "begin:\n" + local + "  script: [touch started]\n";
    text += "after:\n" + local + "  script: [touch post-job]\n";
    text += "cleanup:\n" + local + "  script: [touch finalize-job]\n";
    return text;
}

class TemplateInterruptTest : public BinaryTest {
protected:
    template <typename Cond>
    bool eventually(Cond cond) {
        auto until = std::chrono::steady_clock::now() + kPatience;
        while (!cond()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    // Runs job file text, interrupts main once its runaway entry is being
    // expanded, and checks how the run ended.
    void interruptExpansion(const std::string& text, int sig, const std::map<std::string, std::string>& env = {}) {
        write("tarnwick.yml", text);
        Program run(dir, {"main"}, env);
        ASSERT_TRUE(eventually([&] { return exists("started") || !run.Running(); }) && run.Running()) << run.Output();
        // After the pre job, only the expansion uses our CPU time; half a
        // second of it more means the expansion is well under way.
        const double before = run.CpuSecondsSoFar();
        ASSERT_TRUE(eventually([&] { return run.CpuSecondsSoFar() >= before + 0.5 || !run.Running(); }) &&
                    run.Running())
            << run.Output();
        run.Signal(sig);
        const int status = run.Wait();
        const std::string out = run.Output();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << out;
        EXPECT_NE(out.find("Job main interrupted"), std::string::npos) << out;
        EXPECT_TRUE(exists("finalize-job")) << out;
        for (const char* skipped : {"expanded", "second-entry", "post-stage", "post-job"})
            EXPECT_FALSE(exists(skipped)) << skipped << "\n" << out;
    }

    void clearDir() {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
    }
};

// The expansion is no program that could be passed the signal; it notices
// the interrupt itself. The docker executor expands before it starts
// anything, so no docker is needed here.
TEST_F(TemplateInterruptTest, AnInterruptStopsARunawayExpansion) {
    const std::string local = "{type: custom, bootCommand: [sh, -c]}";
    struct Case {
        const char* name;
        std::string shell;
        int sig;
        bool allowFail;
    } cases[] = {
        {"SIGTERM", local, SIGTERM, false},
        {"SIGINT, entry may fail", local, SIGINT, true},
        {"docker, SIGTERM", "{type: docker, image: alpine}", SIGTERM, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearDir();
        const bool isLocal = c.shell == local;
        interruptExpansion(jobFile(c.shell, c.allowFail, isLocal), c.sig);
        if (isLocal) {
            EXPECT_TRUE(exists("finalize-stage"));
        }
    }
}

// The ssh executor expands with its connection and session open; leaving
// them on the interrupt closes them and the failure path still runs.
class SshTemplateInterruptTest : public TemplateInterruptTest {
protected:
    static void SetUpTestSuite() { server_ = SshTestServer::Start(problem_).release(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        TemplateInterruptTest::SetUp();
        if (!server_) {
            if (problem_.skip) GTEST_SKIP() << problem_.reason;
            FAIL() << problem_.reason;
        }
        agent_ = server_->Agent({"id_ed25519"});
        ASSERT_TRUE(agent_->ok());
        server_->WriteKnownHosts(
            SshTestServer::KnownHostsLine(server_->LoopbackName(), server_->HostKeyPub("ed25519")));
    }

    static SshTestServer* server_;
    static testsupport::SshTestProblem problem_;
    std::unique_ptr<SshTestAgent> agent_;
};

SshTestServer* SshTemplateInterruptTest::server_ = nullptr;
testsupport::SshTestProblem SshTemplateInterruptTest::problem_;

TEST_F(SshTemplateInterruptTest, AnInterruptStopsARunawayExpansion) {
    const std::string shell =
        "{type: ssh, server: '" + server_->User() + "@127.0.0.1:" + std::to_string(server_->Port()) + "'}";
    interruptExpansion(jobFile(shell, false, false), SIGTERM,
                       {{"HOME", server_->Home()}, {"SSH_AUTH_SOCK", agent_->Socket()}});
}

// An entry is one argument of one program: its expansion, and split's
// pieces, are bounded. Going past a bound is an error of the template: the
// run ends at once with status 1 and the report, the failure path skipped,
// and memory stays far below what the template asks for.
TEST_F(TemplateInterruptTest, ExpansionBeyondItsBoundsEndsTheRun) {
    struct Case {
        const char* name;
        std::string entry;
        std::string error;
        size_t variableSize = 1;  // of LONG, read from the job file
    } cases[] = {
        {"nested ranges",
         "{{ range iterate 1 100000 }}{{ range iterate 1 100000 }}" + std::string(64, 'x') + "{{ end }}{{ end }}",
         R"(template: template:1:71: executing "template" at <xxxxxxxxxxxxxxxxxxxx...>: output longer than 64 MiB)"},
        {"split into characters", R"({{ len (split .LONG "") }})",
         R"(template: template:1:23: executing "template" at <split .LONG "">: error calling split: )"
         "splitting 31457280 bytes makes more than 1000000 pieces",
         30 << 20},
        {"a doubling text",
         R"({{ $x := "x" }}{{ range iterate 1 100 }}{{ $x = printf "%s%s" $x $x }}{{ end }}{{ len $x }})",
         R"(template: template:1:63: executing "template" at <printf "%s%s" $x $x>: error calling printf: )"
         "result longer than 64 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearDir();
        std::string text =
            "main:\n"
            "  shell: {type: custom, bootCommand: [sh, -c]}\n"
            "  jobs:finalize: [cleanup]\n"
            "  variables:\n";
        text += "    LONG: " + std::string(c.variableSize, 'a') + "\n";
        text += "  script:\n";
        text += "    - 'touch expanded " + c.entry + "'\n";
        text +=
            "  script:finalize: [touch finalize-stage]\n"
            "cleanup:\n"
            "  shell: {type: custom, bootCommand: [sh, -c]}\n"
            "  script: [touch finalize-job]\n";
        write("tarnwick.yml", text);
        Program run(dir, {"main"});
        const int status = run.Wait();
        const std::string out = run.Output();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << out.substr(0, 2000);
        EXPECT_NE(out.find("tarnwick.yml:7: job \"main\", script entry 1: " + c.error), std::string::npos)
            << out.substr(0, 2000);
        for (const char* skipped : {"expanded", "finalize-stage", "finalize-job"})
            EXPECT_FALSE(exists(skipped)) << skipped;
        // Measured: at most 270 MiB (490 MiB with the address checker),
        // reading the 30 MiB job file included; each case asks for gigabytes.
        // The thread checker's shadow memory is several times the program's
        // own (1.3 GiB measured), so the bound means nothing under it.
        if (!kThreadSanitized) {
            EXPECT_LT(run.MaxRssKiB(), (kSanitized ? 1024 : 512) * 1024) << "KiB at most";
        }
    }
}

}  // namespace
}  // namespace tw::e2e
