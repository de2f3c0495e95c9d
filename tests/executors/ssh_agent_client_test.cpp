// The agent protocol against a real ssh-agent, and against replies a broken
// agent could send.
#include <gtest/gtest.h>

#include "executors/ssh/agent_client.h"
#include "executors/ssh/wire.h"
#include "platform/agent_transport.h"
#include "support/ssh_test_server.h"

namespace tw::executors::ssh {
namespace {

using testsupport::ScopedEnv;
using testsupport::SshTestServer;

// Loads three keys into a real agent and checks that they come back in loading order, that each
// signs with the algorithm asked for, and that a refusal does not break the connection.
TEST(AgentClient, ListsKeysAndSignsWithTheAskedAlgorithm) {
    testsupport::SshTestProblem problem;
    auto server = SshTestServer::Start(problem);
    // Start returns null on failure and fills in problem, whose skip flag separates a machine that
    // cannot run the test from a setup that broke.
    if (!server) {
        if (problem.skip) GTEST_SKIP() << problem.reason;
        FAIL() << problem.reason;
    }
    auto agent = server->Agent({"id_ed25519", "id_ecdsa", "id_rsa"});
    ASSERT_TRUE(agent->ok());
    // newAgentConnection takes no address, so the variable has to point at this agent before the
    // connection is made.
    ScopedEnv sock("SSH_AUTH_SOCK", agent->Socket());

    auto conn = platform::newAgentConnection();
    ASSERT_TRUE(conn.ok()) << conn.error().Text();
    AgentClient client(**conn, **conn);
    auto keys = client.List();
    ASSERT_TRUE(keys.ok()) << keys.error().Text();
    ASSERT_EQ(keys->size(), 3u);
    EXPECT_EQ((*keys)[0].Type(), "ssh-ed25519");
    EXPECT_EQ((*keys)[0].comment, "id_ed25519");
    EXPECT_EQ((*keys)[1].Type(), "ecdsa-sha2-nistp256");
    EXPECT_EQ((*keys)[2].Type(), "ssh-rsa");

    struct Case {
        size_t key;
        const char* algorithm;
    };
    const Case cases[] = {
        {0, "ssh-ed25519"}, {1, "ecdsa-sha2-nistp256"}, {2, "rsa-sha2-256"}, {2, "rsa-sha2-512"}, {2, "ssh-rsa"},
    };
    // The RSA key at index 2 appears three times because one ssh-rsa key can sign under three
    // algorithm names; only the flags tell the agent which one to use.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.algorithm);
        auto sig = client.Sign((*keys)[c.key], "data to sign", AgentSignFlags(c.algorithm));
        ASSERT_TRUE(sig.ok()) << sig.error().Text();
        // A signature blob holds the algorithm name, then the signature bytes, each
        // length-prefixed. The cursor moves on with each read, so the name must be taken first.
        // value_or turns a short blob into an empty string, which fails either check.
        wire::Cursor cur(*sig);
        EXPECT_EQ(cur.String().value_or(""), c.algorithm);
        EXPECT_FALSE(cur.String().value_or("").empty());
    }

    // A key the agent does not hold is refused, and the connection stays usable.
    AgentKey unknown{std::string(keys->front().blob).replace(30, 1, "x"), "forged"};
    // Only one byte of the blob was replaced. Offset 30 lies past the type name of the Ed25519
    // key, so the blob still parses as that type but matches no key held.
    auto refused = client.Sign(unknown, "data", 0);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().Text(), "SSH agent refused to sign with key forged");
    EXPECT_TRUE(client.List().ok());
}

// Serves a canned reply to whatever is asked.
class CannedAgent : public Reader, public Writer {
public:
    explicit CannedAgent(std::string reply) : reply_(std::move(reply)) {}
    // Reports the whole request as written so that the client goes on to read the reply.
    std::pair<size_t, MaybeError> Write(std::string_view d) override { return {d.size(), std::nullopt}; }
    std::pair<size_t, MaybeError> Read(char* buf, size_t n) override { return reply_.Read(buf, n); }

private:
    StringReader reply_;
};

// A message on the agent socket has the same layout as a wire string: a four-byte length, then the
// body. frame("\x0c") is thus five bytes, and its first three do not even complete the length.
std::string frame(const std::string& body) {
    std::string out;
    wire::PutString(out, body);
    return out;
}

TEST(AgentClient, RejectsMalformedReplies) {
    std::string oneKey = "\x0c";
    wire::PutU32(oneKey, 1);
    wire::PutString(oneKey, "blob");
    // Claims 4294967295 keys with no data behind them, so the count alone must not be believed.
    std::string hugeCount = "\x0c";
    wire::PutU32(hugeCount, 0xffffffff);
    std::string oversized;
    // Just a length of 262145 and no body. The client has to reject the length before reading on,
    // or it would report a closed connection instead.
    wire::PutU32(oversized, 256 * 1024 + 1);

    struct Case {
        const char* what;
        std::string reply;
        std::string wantErr;
    };
    const Case cases[] = {
        {"connection closed", "", "SSH agent closed the connection"},
        {"truncated body", frame("\x0c").substr(0, 3), "SSH agent closed the connection"},
        {"failure", frame("\x05"), "SSH agent refused to list its keys"},
        {"wrong type", frame("\x0e"), "SSH agent sent a malformed key list"},
        {"key without comment", frame(oneKey), "SSH agent sent a malformed key list"},
        {"count beyond the data", frame(hugeCount), "SSH agent sent a malformed key list"},
        {"empty message", frame(""), "SSH agent sent a reply of invalid length 0"},
        {"oversized", oversized, "SSH agent sent a reply of invalid length 262145"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CannedAgent agent(c.reply);
        AgentClient client(agent, agent);
        auto keys = client.List();
        ASSERT_FALSE(keys.ok());
        EXPECT_EQ(keys.error().Text(), c.wantErr);
    }
}

}  // namespace
}  // namespace tw::executors::ssh
