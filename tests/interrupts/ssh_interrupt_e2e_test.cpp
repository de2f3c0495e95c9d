// SSH entries interrupted through the built program with real signals, at
// every stage an entry can wait in: the agent's answers, the TCP connection,
// the handshake with servers that misbehave, authentication, and the remote
// command. One interrupt fails the entry and the job's failure path runs; a
// server that sends nothing, or next to nothing, costs no CPU meanwhile.
#include <dirent.h>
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
#include <thread>

#include "e2e/run_binary.h"
#include "support/ssh_test_server.h"
#include "support/supervised_program.h"

namespace tw::e2e {
namespace {

using namespace std::chrono_literals;
using testsupport::SshTestAgent;
using testsupport::SshTestServer;

template <typename Cond>
bool eventually(Cond cond) {
    auto until = std::chrono::steady_clock::now() + kPatience;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

using Program = testsupport::SupervisedProgram;

// A process whose command line is exactly args, or -1.
pid_t findProcess(const std::vector<std::string>& args) {
    std::string want;
    for (const auto& a : args) want += a + '\0';
    pid_t found = -1;
    DIR* proc = ::opendir("/proc");
    if (!proc) return -1;
    while (dirent* e = ::readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        if (testsupport::ReadTextFile(std::string("/proc/") + e->d_name + "/cmdline") == want) {
            found = std::atoi(e->d_name);
            break;
        }
    }
    ::closedir(proc);
    return found;
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A peer of tests/support/hostile_peers.py in a directory of its own.
class HostilePeer {
public:
    HostilePeer(const std::string& mode, const std::string& dir) : dir_(dir) {
        std::filesystem::create_directories(dir_);
        // Debian's own, with the packages its SSH server modes need.
        pid_ = testsupport::SpawnProcess({"/usr/bin/python3", TW_SUPPORT_DIR "/hostile_peers.py", mode, dir_}, {},
                                         dir_ + "/peer.log");
    }
    ~HostilePeer() { testsupport::KillAndReap(pid_); }

    bool Has(const std::string& marker) const { return std::filesystem::exists(dir_ + "/" + marker); }
    bool Await(const std::string& marker) const {
        return eventually([&] { return Has(marker) || ::waitpid(pid_, nullptr, WNOHANG) == pid_; }) && Has(marker);
    }
    uint16_t Port() const {
        return static_cast<uint16_t>(std::atoi(testsupport::ReadTextFile(dir_ + "/port").c_str()));
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    std::string Log() const { return testsupport::ReadTextFile(dir_ + "/peer.log"); }

private:
    std::string dir_;
    pid_t pid_ = -1;
};

class SshInterruptTest : public BinaryTest {
protected:
    // DEBUG1: the log shows the signal requests.
    static void SetUpTestSuite() { server_ = SshTestServer::Start(problem_, "DEBUG1").release(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        BinaryTest::SetUp();
        if (!server_) {
            if (problem_.skip) GTEST_SKIP() << problem_.reason;
            FAIL() << problem_.reason;
        }
        if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
        agent_ = server_->Agent({"id_ed25519"});
        ASSERT_TRUE(agent_->ok());
    }

    // One ssh entry; the failure path is a local job that leaves a mark.
    void writeJob(const std::string& server, const std::string& entry) {
        write("tarnwick.yml",
              "main:\n"
              "  shell: {type: ssh, server: '" +
                  server +
                  "'}\n"
                  "  jobs:finalize: [cleanup]\n"
                  "  script:\n"
                  "    - '" +
                  entry +
                  "'\n"
                  "cleanup:\n"
                  "  shell: {type: custom, bootCommand: [sh, -c]}\n"
                  "  script: [touch finalize-job]\n");
    }

    // Environment of a user whose known hosts file lists a host key for
    // [127.0.0.1]:port (the real server's, which a hostile one never gets to show).
    std::map<std::string, std::string> userEnv(uint16_t port, const std::string& agentSocket) {
        const std::string home = dir + "/home";
        std::filesystem::create_directories(home + "/.ssh");
        testsupport::WriteTextFile(
            home + "/.ssh/known_hosts",
            SshTestServer::KnownHostsLine("[127.0.0.1]:" + std::to_string(port), server_->HostKeyPub("ed25519")));
        return {{"HOME", home}, {"SSH_AUTH_SOCK", agentSocket}};
    }

    std::string realServer() const { return server_->User() + "@127.0.0.1:" + std::to_string(server_->Port()); }

    // Exit status 1 after the failure path ran.
    void expectFailedWithFailurePath(Program& run, int status) {
        const std::string out = run.Output();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << out;
        EXPECT_TRUE(exists("finalize-job")) << out;
    }

    static SshTestServer* server_;
    static testsupport::SshTestProblem problem_;
    std::unique_ptr<SshTestAgent> agent_;
};

SshTestServer* SshInterruptTest::server_ = nullptr;
testsupport::SshTestProblem SshInterruptTest::problem_;

// Servers that hold the connection or the handshake: each either fails with
// the SSH library's own error or waits, and the first interrupt ends a wait.
TEST_F(SshInterruptTest, MisbehavingServersFailOrWaitUntilTheFirstInterrupt) {
    struct Case {
        const char* mode;
        bool accepts;     // the connection is accepted (else: never answered)
        bool canFail;     // what it sends may make the handshake fail on its own
        bool measureCpu;  // it sends nothing, or a byte a second: waiting must cost nothing
    } cases[] = {
        {"backlog", false, false, true}, {"silent", true, false, true},         {"slow", true, false, true},
        {"lines", true, false, false},   {"endless-banner", true, true, false}, {"junk", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        std::filesystem::remove(dir + "/finalize-job");
        HostilePeer peer(c.mode, dir + "/" + c.mode);
        ASSERT_TRUE(peer.Await("port")) << peer.Log();
        writeJob(server_->User() + "@127.0.0.1:" + std::to_string(peer.Port()), "echo never");

        Program run(dir, {"main"}, userEnv(peer.Port(), agent_->Socket()));
        if (c.accepts) {
            ASSERT_TRUE(peer.Await("accepted")) << run.Output() << peer.Log();
        }
        // The span over which the CPU time is read.
        std::this_thread::sleep_for(2s);
        const bool waited = run.Running();
        if (waited) run.Signal(SIGINT);
        int status = run.Wait();
        const std::string out = run.Output();
        expectFailedWithFailurePath(run, status);
        const bool interrupted = out.find(": interrupted\n") != std::string::npos;
        const bool failed =
            out.find("ssh: handshake with 127.0.0.1:" + std::to_string(peer.Port()) + " failed: ") != std::string::npos;
        if (c.canFail) EXPECT_TRUE(interrupted || failed) << out;
        else EXPECT_TRUE(waited && interrupted) << out;
        if (c.measureCpu) {
            EXPECT_LT(run.CpuSeconds(), 0.5) << "CPU seconds spent waiting";
        }
        // Whatever the server sends, nothing of it piles up: the run stays
        // within some megabytes of one that only plans the same job (the
        // address checker alone makes that one some 60 MiB).
        Program planOnly(dir, {"-dryrun", "main"}, userEnv(peer.Port(), agent_->Socket()));
        EXPECT_EQ(planOnly.Wait(), 0) << planOnly.Output();
        EXPECT_LT(run.MaxRssKiB(), planOnly.MaxRssKiB() + 32 * 1024) << "KiB";
    }
}

// Agents that accept and then never answer: the key list, or a signature
// while the server waits for it.
TEST_F(SshInterruptTest, AnAgentThatNeverAnswersIsLeftAtTheFirstInterrupt) {
    struct Case {
        const char* mode;
        const char* marker;  // the request it leaves unanswered has arrived
        const char* stage;
    } cases[] = {
        {"agent-silent", "asked", "ssh: asking the SSH agent for keys to log in to 127.0.0.1:"},
        {"agent-no-sign", "sign-asked", "ssh: authenticating as "},
    };
    server_->WriteKnownHosts(SshTestServer::KnownHostsLine(server_->LoopbackName(), server_->HostKeyPub("ed25519")));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        std::filesystem::remove(dir + "/finalize-job");
        const std::string peerDir = dir + "/" + c.mode;
        std::filesystem::create_directories(peerDir);
        std::filesystem::copy_file(server_->Key("id_ed25519.pub"), peerDir + "/key.pub");
        HostilePeer peer(c.mode, peerDir);
        ASSERT_TRUE(peer.Await("listening")) << peer.Log();
        writeJob(realServer(), "echo never");

        Program run(dir, {"main"}, {{"HOME", server_->Home()}, {"SSH_AUTH_SOCK", peer.Path("agent.sock")}});
        ASSERT_TRUE(peer.Await(c.marker)) << run.Output() << peer.Log();
        ASSERT_TRUE(run.Running()) << run.Output();
        run.Signal(SIGTERM);
        int status = run.Wait();
        const std::string out = run.Output();
        expectFailedWithFailurePath(run, status);
        EXPECT_NE(out.find(c.stage), std::string::npos) << out;
        EXPECT_NE(out.find(": interrupted\n"), std::string::npos) << out;
        EXPECT_LT(run.CpuSeconds(), 0.5) << "CPU seconds spent waiting";
    }
}

// Servers that end a command's channel in ways OpenSSH does not: each entry
// ends by itself, no interrupt needed, and waiting costs no CPU (data on an
// extended stream nobody reads once made the copy loop spin).
TEST_F(SshInterruptTest, CommandChannelsThatEndOddlyEndTheEntryByThemselves) {
    struct Case {
        const char* mode;
        const char* entry;
        std::string wantErr;  // "" for success; WHERE stands for the server's address
    } cases[] = {
        {"close-without-eof", "exit 3", "Process exited with status 3"},
        {"close-without-eof", "exit 0", ""},
        {"close-unanswered", "exit 3", "Process exited with status 3"},
        {"close-unanswered", "echo no status",
         "ssh: running the command on WHERE: the channel closed without an exit status"},
        {"other-stream", "true", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + ": " + c.entry);
        std::filesystem::remove(dir + "/finalize-job");
        const std::string peerDir = dir + "/peer" + std::to_string(++n);
        std::filesystem::create_directories(peerDir);
        std::filesystem::copy_file(server_->Key("host_ed25519"), peerDir + "/host_key");
        HostilePeer peer(c.mode, peerDir);
        ASSERT_TRUE(peer.Await("port")) << peer.Log();
        const std::string where = "127.0.0.1:" + std::to_string(peer.Port());
        writeJob(server_->User() + "@" + where, c.entry);

        Program run(dir, {"main"}, userEnv(peer.Port(), agent_->Socket()));
        int status = run.Wait();
        const std::string out = run.Output();
        EXPECT_EQ(testsupport::ReadTextFile(peer.Path("command")), c.entry) << out << peer.Log();
        EXPECT_NE(out.find("out\n"), std::string::npos) << out;
        EXPECT_NE(out.find("err\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("on a stream of its own"), std::string::npos) << out;
        EXPECT_EQ(out.find("interrupted"), std::string::npos) << out;
        if (c.wantErr.empty()) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << out;
        } else {
            expectFailedWithFailurePath(run, status);
            std::string text = c.wantErr;
            if (auto at = text.find("WHERE"); at != std::string::npos) text.replace(at, 5, where);
            EXPECT_NE(out.find(text + "\n"), std::string::npos) << out;
        }
        EXPECT_LT(run.CpuSeconds(), 0.5) << "CPU seconds";
    }
}

// Servers that end a confirmed command in orders OpenSSH does not use, or
// send its status well after its end of file: the output arrives and the
// entry ends with the server's status. How the messages are split across
// reads varies from run to run, so each server serves several entries.
TEST_F(SshInterruptTest, AConfirmedCommandEndsWithTheServersStatus) {
    struct Case {
        const char* mode;
        int status;  // the server's exit status
    } cases[] = {
        {"late-other-stream", 0},
        {"late-close-without-eof", 0},
        {"late-status", 3},
    };
    constexpr int kRounds = 5;
    for (const auto& c : cases) {
        const std::string peerDir = dir + "/" + c.mode;
        std::filesystem::create_directories(peerDir);
        std::filesystem::copy_file(server_->Key("host_ed25519"), peerDir + "/host_key");
        HostilePeer peer(c.mode, peerDir);
        ASSERT_TRUE(peer.Await("port")) << peer.Log();
        writeJob(server_->User() + "@127.0.0.1:" + std::to_string(peer.Port()), "true");
        for (int round = 1; round <= kRounds; ++round) {
            SCOPED_TRACE(std::string(c.mode) + ", round " + std::to_string(round));
            std::filesystem::remove(dir + "/finalize-job");
            Program run(dir, {"main"}, userEnv(peer.Port(), agent_->Socket()));
            int status = run.Wait();
            const std::string out = run.Output();
            EXPECT_NE(out.find("remote-out\n"), std::string::npos) << out;
            EXPECT_EQ(out.find("on a stream of its own"), std::string::npos) << out;
            EXPECT_EQ(out.find("ssh: "), std::string::npos) << out;
            if (c.status == 0) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << out << peer.Log();
            } else {
                expectFailedWithFailurePath(run, status);
                EXPECT_NE(out.find("Process exited with status " + std::to_string(c.status) + "\n"), std::string::npos)
                    << out;
            }
        }
    }
}

// The remote command gets the interrupt's signal. sshd passes it on only for
// ordinary users; for root it refuses ("session signalling requires
// privilege separation") and the test can only see that it was asked.
TEST_F(SshInterruptTest, ARunningCommandIsSentTheSignalAndTheEntryFails) {
    struct Case {
        int sig;
        const char* name;
        const char* seconds;  // makes the remote sleep's command line unique
    } cases[] = {
        {SIGINT, "INT", "4321"},
        {SIGTERM, "TERM", "4322"},
    };
    const bool root = ::getuid() == 0;
    server_->WriteKnownHosts(SshTestServer::KnownHostsLine(server_->LoopbackName(), server_->HostKeyPub("ed25519")));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir + "/finalize-job");
        writeJob(realServer(), std::string("sleep ") + c.seconds);
        const std::vector<std::string> remote{"sleep", c.seconds};
        const size_t requestsBefore = count(server_->Log(), "req signal");
        // One left over from an earlier run would be taken for ours.
        if (pid_t old = findProcess(remote); old > 0) ::kill(old, SIGKILL);

        Program run(dir, {"main"}, {{"HOME", server_->Home()}, {"SSH_AUTH_SOCK", agent_->Socket()}});
        // Interrupt the command itself, not a shell on its way to starting it.
        ASSERT_TRUE(eventually([&] { return findProcess(remote) > 0 || !run.Running(); }) && run.Running())
            << run.Output();
        run.Signal(c.sig);
        int status = run.Wait();
        const std::string out = run.Output();
        expectFailedWithFailurePath(run, status);
        EXPECT_NE(out.find(std::string("was interrupted; sent it the signal ") + c.name), std::string::npos) << out;
        if (root) {
            EXPECT_TRUE(eventually([&] { return count(server_->Log(), "req signal") > requestsBefore; }))
                << server_->Log();
            if (pid_t left = findProcess(remote); left > 0) ::kill(left, SIGKILL);
        } else {
            EXPECT_TRUE(eventually([&] { return findProcess(remote) < 0; })) << "the remote command outlived the entry";
        }
    }
}

// The failure path's own SSH entries run to their end: a first interrupt
// that comes while they run does not stop them.
TEST_F(SshInterruptTest, TheFailurePathsEntriesAreNotEndedByTheFirstInterrupt) {
    server_->WriteKnownHosts(SshTestServer::KnownHostsLine(server_->LoopbackName(), server_->HostKeyPub("ed25519")));
    // The remote side is this machine: it can leave a mark in our directory.
    write("tarnwick.yml",
          "main:\n"
          "  shell: {type: ssh, server: '" +
              realServer() +
              "'}\n"
              "  script: [exit 3]\n"
              "  script:finalize: ['sleep 1.4321; touch " +
              dir + "/finalize-done']\n");
    const std::vector<std::string> remote{"sleep", "1.4321"};

    Program run(dir, {"main"}, {{"HOME", server_->Home()}, {"SSH_AUTH_SOCK", agent_->Socket()}});
    ASSERT_TRUE(eventually([&] { return findProcess(remote) > 0 || !run.Running(); }) && run.Running()) << run.Output();
    run.Signal(SIGINT);
    int status = run.Wait();
    const std::string out = run.Output();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << out;
    EXPECT_TRUE(exists("finalize-done")) << out;
    EXPECT_EQ(out.find("interrupted"), std::string::npos) << out;
}

}  // namespace
}  // namespace tw::e2e
