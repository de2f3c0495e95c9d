// The SSH executor against a real sshd and ssh-agent on loopback.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "base/exit.h"
#include "engine/engine.h"
#include "executors/register.h"
#include "executors/ssh/ssh_executor.h"
#include "support/ssh_test_server.h"

namespace tw::executors::ssh {
namespace {

using testsupport::ScopedEnv;
using testsupport::SshTestAgent;
using testsupport::SshTestServer;

// The directory iterator's own descriptor is counted too. It is there in each call, so two results
// can be compared with each other, but a single one is not an exact figure.
size_t openFds() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// One sshd serves the whole suite, while the agent, environment, known hosts file, console and
// engine are made anew for each test. Tests build a job with job(), pass it to run() and compare
// the returned error text with what reached out_ and err_.
class SshExecutorTest : public ::testing::Test {
protected:
    // The suite owns the server through a raw static pointer, freed in TearDownTestSuite. If the
    // start fails, the pointer stays null and problem_ keeps the reason, which SetUp then reports
    // for each test.
    static void SetUpTestSuite() { server_ = SshTestServer::Start(problem_).release(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    // A skip or fatal failure here keeps the test body from running, but TearDown still runs, so
    // it has to cope with members that were never set.
    void SetUp() override {
        if (!server_) {
            if (problem_.skip) GTEST_SKIP() << problem_.reason;
            FAIL() << problem_.reason;
        }
        agent_ = server_->Agent({"id_ed25519"});
        ASSERT_TRUE(agent_->ok());
        home_.emplace("HOME", server_->Home());
        authSock_.emplace("SSH_AUTH_SOCK", agent_->Socket());
        // Rewritten before each test, because several tests replace or remove the file on the
        // shared server.
        server_->WriteKnownHosts(
            SshTestServer::KnownHostsLine(server_->LoopbackName(), server_->HostKeyPub("ed25519")));
        engine_ = engine::Engine::New(jobs_, {}, {}, console_);
    }

    // Ends the overrides in the reverse order of SetUp, while agent_ is still alive, so the
    // environment does not go on naming the socket of an agent that is gone. Resetting an empty
    // optional does nothing, which covers an early exit from SetUp.
    void TearDown() override {
        authSock_.reset();
        home_.reset();
    }

    // Sets no Script, since run() hands its entry straight to Execute. The name "remote" matters:
    // it shows up in expected messages such as "[remote] invalid port: 70000".
    model::Job job(const std::string& server, bool allowFail = false) {
        model::Job j;
        j.Name = "remote";
        j.Shell = model::Shell{};
        j.Shell->Type = "ssh";
        j.Shell->Server = server;
        j.AllowFail = allowFail;
        return j;
    }

    // Runs one entry; returns the error text ("" on success).
    std::string run(model::Job j, const std::string& entry) {
        // The executor lives only for this call and is destroyed before run() returns, or during
        // unwinding if Execute throws. That is why callers can compare openFds() before and after.
        SshExecutor ex(*engine_);
        auto err = ex.Execute(j, entry);
        return err ? err->Text() : std::string();
    }

    static SshTestServer* server_;
    static testsupport::SshTestProblem problem_;
    std::unique_ptr<SshTestAgent> agent_;
    std::optional<ScopedEnv> home_, authSock_;
    StringWriter out_, err_;
    StringReader in_;
    // Built from the three streams, so it must stay declared after them. engine_ comes last and is
    // therefore destroyed before the console and the job map it was created with.
    Console console_{out_, err_, in_};
    model::JobMap jobs_;
    std::unique_ptr<engine::Engine> engine_;
};

SshTestServer* SshExecutorTest::server_ = nullptr;
testsupport::SshTestProblem SshExecutorTest::problem_;

// The numbers 1 to 100000 with their newlines make 588895 bytes per stream, enough to show up lost
// or reordered chunks. The leading "a\r\nb\n" shows that line endings pass through untouched in
// both forms.
TEST_F(SshExecutorTest, CopiesBothStreamsCompletelyAndUnchanged) {
    std::string seq;
    for (int i = 1; i <= 100000; ++i) seq += std::to_string(i) + "\n";
    EXPECT_EQ(run(job(server_->Server()), "printf 'a\\r\\nb\\n'; seq 1 100000; seq 1 100000 >&2"), "");
    // Compared inside EXPECT_TRUE so that a mismatch prints a size and not two texts of half a
    // megabyte.
    EXPECT_TRUE(out_.Str() == "a\r\nb\n" + seq) << out_.Str().size();
    EXPECT_TRUE(err_.Str() == seq) << err_.Str().size();
}

// A failing command yields its error text unless the job allows failure, in which case run()
// returns "" just as for success. A command killed by a signal reports 128 plus the signal number,
// so KILL, signal 9, gives 137.
TEST_F(SshExecutorTest, RemoteOutcomesFollowAllowFail) {
    struct Case {
        const char* entry;
        bool allowFail;
        std::string wantErr;
    };
    const Case cases[] = {
        {"exit 0", false, ""},       {"exit 3", false, "Process exited with status 3"},
        {"exit 3", true, ""},        {"kill -KILL $$", false, "Process exited with status 137 from signal KILL"},
        {"kill -TERM $$", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        out_.clear();
        EXPECT_EQ(run(job(server_->Server(), c.allowFail), c.entry), c.wantErr);
        // The error is also printed on standard output, followed by a newline. An allowed failure
        // prints nothing there.
        EXPECT_EQ(out_.Str(), c.wantErr.empty() ? "" : c.wantErr + "\n");
    }
}

// cat returns only at end of input, so if the remote input were left open this run would hang and
// never reach "done".
TEST_F(SshExecutorTest, RemoteStandardInputIsEmpty) {
    EXPECT_EQ(run(job(server_->Server()), "cat; echo done"), "");
    EXPECT_EQ(out_.Str(), "done\n");
}

TEST_F(SshExecutorTest, VariablesReachTheRemoteSideOnlyThroughExpansion) {
    model::Job j = job(server_->Server());
    // The template placeholder is filled in before the command is sent. ${GREETING-unset}, without
    // a colon, falls back only when the variable is not set at all, so even an empty GREETING on
    // the remote side would change the output.
    j.Variables = model::PackedVariableMap{{"GREETING", "hello from the job"}};
    // The remote shell sees the expanded text, not the variable.
    EXPECT_EQ(run(j, "printf '%s|%s\\n' '{{ .GREETING }}' \"${GREETING-unset}\""), "");
    EXPECT_EQ(out_.Str(), "hello from the job|unset\n");
}

// Connects to the same server under a series of known hosts files, checking the verdict as well as
// that the file is left alone and no descriptor leaks.
TEST_F(SshExecutorTest, HostKeyMustBeListedForHostAndPort) {
    const std::string name = server_->LoopbackName();
    const std::string ed = server_->HostKeyPub("ed25519"), ec = server_->HostKeyPub("ecdsa");
    const std::string stranger = server_->Key("stranger.pub");
    struct Case {
        const char* what;
        // A missing file and an empty one are kept apart because they give different errors: the
        // first cannot be read, the second merely lists nothing.
        std::optional<std::string> knownHosts;  // nullopt: no file
        bool hash;
        std::string wantErr;  // a part of the error, "" for success
    };
    // For the marker line, an empty name leaves only the separator in front of the key, and
    // substr(1) drops it. The revoked case also lists the same key normally, so the revocation
    // must win. In the negated case the wildcard covers the server's address and port, and the "!"
    // entry takes it out again.
    const Case cases[] = {
        {"ed25519 only, while the server prefers to show ecdsa", SshTestServer::KnownHostsLine(name, ed), false, ""},
        {"ecdsa only", SshTestServer::KnownHostsLine(name, ec), false, ""},
        // Shown with an rsa-sha2 signature: the server refuses SHA-1 ones.
        {"rsa only", SshTestServer::KnownHostsLine(name, server_->HostKeyPub("rsa")), false, ""},
        {"hashed entry", SshTestServer::KnownHostsLine(name, ed), true, ""},
        {"pattern with comment and marker lines around",
         "# comment\n@cert-authority *.example.com " + SshTestServer::KnownHostsLine("", ed).substr(1) +
             SshTestServer::KnownHostsLine("other,[127.0.0.*]:" + std::to_string(server_->Port()), ed),
         false, ""},
        {"changed key", SshTestServer::KnownHostsLine(name, stranger), false, "has changed"},
        {"changed key, hashed", SshTestServer::KnownHostsLine(name, stranger), true, "has changed"},
        {"revoked key", "@revoked " + SshTestServer::KnownHostsLine(name, ed) + SshTestServer::KnownHostsLine(name, ed),
         false, "revoked"},
        {"listed for port 22 only", SshTestServer::KnownHostsLine("127.0.0.1", ed), false, "is not listed"},
        {"negated", SshTestServer::KnownHostsLine("[127.0.0.*]:*,!" + name, ed), false, "is not listed"},
        {"empty file", "", false, "is not listed"},
        {"no file", std::nullopt, false, "cannot read known hosts file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case left, so that the case without a file really has none.
        std::filesystem::remove(server_->KnownHostsPath());
        if (c.knownHosts) server_->WriteKnownHosts(*c.knownHosts);
        if (c.hash) {
            ASSERT_EQ(testsupport::RunTool({"ssh-keygen", "-q", "-H", "-f", server_->KnownHostsPath()}), 0);
        }
        // Read after hashing, because ssh-keygen -H rewrites the file; an earlier copy would
        // differ from what the executor is given.
        const std::string before = c.knownHosts ? testsupport::ReadTextFile(server_->KnownHostsPath()) : "";
        out_.clear();
        const size_t fds = openFds();

        std::string err = run(job(server_->Server()), "echo ok");
        if (c.wantErr.empty()) {
            EXPECT_EQ(err, "");
            EXPECT_EQ(out_.Str(), "ok\n");
        } else {
            EXPECT_NE(err.find(c.wantErr), std::string::npos) << err;
            // Exact equality also shows that no "ok" arrived, so a refused host produced no
            // command output.
            EXPECT_EQ(out_.Str(), err + "\n");
        }
        EXPECT_EQ(openFds(), fds);
        // Never written to, not even for a refused host.
        if (c.knownHosts) {
            EXPECT_EQ(testsupport::ReadTextFile(server_->KnownHostsPath()), before);
        }
        // With no file to begin with, the run must not create one either.
        EXPECT_EQ(std::filesystem::exists(server_->KnownHostsPath()), c.knownHosts.has_value());
    }
}

// On Linux a directory can be opened for reading and fails only at the read itself. A loader that
// checked just the open would see an empty list and give the wrong reason.
TEST_F(SshExecutorTest, AKnownHostsFileThatCannotBeReadIsSaidSoNotTakenAsEmpty) {
    const std::string path = server_->KnownHostsPath();
    const std::string listed = SshTestServer::KnownHostsLine(server_->LoopbackName(), server_->HostKeyPub("ed25519"));
    struct Case {
        const char* what;
        bool directory;  // else: a file without read permission
        std::string wantErr;
    };
    const Case cases[] = {
        {"a directory", true, "ssh: cannot read known hosts file " + path + ": is a directory; refusing to connect"},
        {"no read permission", false,
         "ssh: cannot read known hosts file " + path + ": permission denied; refusing to connect"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // remove_all also clears a directory, which the first case leaves behind.
        std::filesystem::remove_all(path);
        if (c.directory) {
            std::filesystem::create_directory(path);
        } else {
            // Permissions do not stop root.
            if (::geteuid() == 0) continue;
            // The content would let the connection through, so the refusal can come only from the
            // missing read permission.
            server_->WriteKnownHosts(listed);
            std::filesystem::permissions(path, std::filesystem::perms::none);
        }
        out_.clear();
        EXPECT_EQ(run(job(server_->Server()), "echo ok"), c.wantErr);
        EXPECT_EQ(out_.Str(), c.wantErr + "\n");
    }
    // Neither a directory nor a file without permissions may stay behind: SetUp of the next test
    // writes to this same path and would fail.
    std::filesystem::remove_all(path);
}

// The server does not accept the stranger key. Listed before id_ecdsa, it forces the client to
// carry on after a rejected key; alone, it gives the count of 1 in the error.
TEST_F(SshExecutorTest, AuthenticatesWithEveryKeyTheAgentHolds) {
    struct Case {
        std::vector<std::string> keys;
        std::string wantErr;
    };
    const Case cases[] = {
        {{"id_ed25519"}, ""},
        {{"id_ecdsa"}, ""},
        {{"stranger", "id_ecdsa"}, ""},
        {{"stranger"}, "accepted none of the 1 key(s)"},
        {{}, "holds no keys"},
        // The server keeps its defaults, which refuse SHA-1 RSA signatures: rsa-sha2 it is.
        {{"id_rsa"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.keys));
        auto agent = server_->Agent(c.keys);
        ASSERT_TRUE(agent->ok());
        // Overrides the fixture's socket for this case only. Declared after agent, it is undone
        // first, so the variable does not outlive the socket it names.
        ScopedEnv sock("SSH_AUTH_SOCK", agent->Socket());
        out_.clear();
        const size_t fds = openFds();
        std::string err = run(job(server_->Server()), "echo ok");
        if (c.wantErr.empty()) {
            EXPECT_EQ(err, "");
            EXPECT_EQ(out_.Str(), "ok\n");
        } else {
            EXPECT_NE(err.find(c.wantErr), std::string::npos) << err;
        }
        EXPECT_EQ(openFds(), fds);
    }
}

TEST_F(SshExecutorTest, RefusesWithoutAgentOrWithWrongUser) {
    struct Case {
        const char* what;
        // nullopt removes the variable for the case; a string, even one naming a socket that does
        // not exist, sets it.
        std::optional<std::string> authSock;
        std::string server;
        std::string wantErr;
    };
    // Keeps the real host and port, so in the unknown user case only the login name differs from a
    // working run.
    const std::string hostPort = "@127.0.0.1:" + std::to_string(server_->Port());
    const Case cases[] = {
        {"SSH_AUTH_SOCK unset", std::nullopt, server_->Server(), "SSH_AUTH_SOCK is not set"},
        {"no agent at the socket", server_->Dir() + "/gone.sock", server_->Server(), "gone.sock"},
        {"unknown user", agent_->Socket(), "nosuchuser" + hostPort, "unable to authenticate as nosuchuser"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnv sock("SSH_AUTH_SOCK", c.authSock);
        out_.clear();
        std::string err = run(job(c.server), "echo ok");
        EXPECT_NE(err.find(c.wantErr), std::string::npos) << err;
        EXPECT_EQ(out_.Str(), err + "\n");
    }
}

// Failures before any command runs obey AllowFail as well: the same bad address or server string
// gives an error in one case and silence in the other. Port 70000 is refused because ports end at
// 65535.
TEST_F(SshExecutorTest, ConnectionStepFailuresFollowAllowFail) {
    const std::string closedPort = "127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort());
    struct Case {
        std::string server;
        bool allowFail;
        bool withAgent;  // the server string is checked before the agent is asked for
        std::string wantErr;
    };
    const Case cases[] = {
        {server_->User() + "@" + closedPort, false, true, "dial tcp " + closedPort + ": connect: connection refused"},
        {server_->User() + "@" + closedPort, true, true, ""},
        {"nouser", false, false, "[remote] invalid server string: nouser"},
        {"nouser", true, false, ""},
        {"u@127.0.0.1:70000", false, false, "[remote] invalid port: 70000"},
    };
    // Any port of the host is known, so the closed one fails at connecting.
    server_->WriteKnownHosts(SshTestServer::KnownHostsLine("[127.0.0.1]:*", server_->HostKeyPub("ed25519")));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        // Stays empty when the case wants an agent, leaving the fixture's SSH_AUTH_SOCK in place.
        // When filled, it unsets the variable, so looking for the agent too early would show up as
        // a different error.
        std::optional<ScopedEnv> noAgent;
        if (!c.withAgent) noAgent.emplace("SSH_AUTH_SOCK", std::nullopt);
        out_.clear();
        EXPECT_EQ(run(job(c.server, c.allowFail), "echo ok"), c.wantErr);
        EXPECT_EQ(out_.Str(), c.wantErr.empty() ? "" : c.wantErr + "\n");
    }
}

// Goes through the engine from registration to RunJob, where the other tests call the executor
// directly.
TEST_F(SshExecutorTest, RunsEveryEntryOfAJobThroughTheRegistry) {
    // Has to come before Engine::New, whose shellMap is expected to hold "ssh" right after
    // creation.
    RegisterSshExecutor();
    jobs_["remote"] = job(server_->Server());
    jobs_["remote"].Script = model::StringList{"echo one", "echo two >&2", "echo three"};
    // The fixture's engine_ was created while jobs_ was still empty, so a new one is made once the
    // job is in the map. The variable may share its name with the namespace, since lookup before
    // "::" ignores variables.
    auto engine = engine::Engine::New(jobs_, {}, {}, console_);
    ASSERT_TRUE(engine->shellMap.count("ssh"));
    engine->RunJob("remote");
    const std::string out = out_.Str();
    // Standard output is searched and not compared whole, which leaves room for lines the engine
    // may print itself. Standard error must hold exactly the one remote line.
    EXPECT_NE(out.find("one\n"), std::string::npos) << out;
    EXPECT_NE(out.find("three\n"), std::string::npos) << out;
    EXPECT_LT(out.find("one\n"), out.find("three\n"));
    EXPECT_EQ(err_.Str(), "two\n");
}

TEST_F(SshExecutorTest, TemplateFailureAfterTheSessionOpenedClosesEverything) {
    const std::string broken = "echo {{ .Unclosed";
    model::Job j = job(server_->Server());
    // Probes the template engine locally first: a broken template must throw ExitRequest,
    // otherwise there is no failure to test and the case is skipped.
    try {
        engine_->ExpandVarsWithTemplateEngine(broken, j);
        GTEST_SKIP() << "the template engine does not reject templates yet";
    } catch (const ExitRequest&) {}
    const size_t fds = openFds();
    // The exception passes through run() without being turned into an error text, so only the
    // executor's destruction during unwinding can close the connection. The equal descriptor count
    // afterwards checks that.
    EXPECT_THROW(run(j, broken), ExitRequest);
    EXPECT_EQ(openFds(), fds);
}

}  // namespace
}  // namespace tw::executors::ssh
