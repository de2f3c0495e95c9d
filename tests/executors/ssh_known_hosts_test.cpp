/*
 * Exercises host key lookup on texts held in memory, with no server or agent involved. A text goes
 * through KnownHosts::Parse, and the result answers two questions: which key types are listed for
 * a host and port, and whether a presented key blob is accepted. Check returns an empty result on
 * acceptance and an error otherwise. The helpers beneath it, which build the lookup name, match
 * pattern lists and decode base64, are tested directly as well.
 */
#include <gtest/gtest.h>

#include "executors/ssh/known_hosts.h"

namespace tw::executors::ssh {
namespace {

// The texts below list A and B as ssh-ed25519 and C as ecdsa-sha2-nistp256. The mismatch.org line
// depends on this pairing, so a replacement key must keep its type.
const std::string kKeyA = "AAAAC3NzaC1lZDI1NTE5AAAAINt9vqAKh0o50LKp2aazV3RtrXM2XCMQrIDvkBPc6eZn";
const std::string kKeyB = "AAAAC3NzaC1lZDI1NTE5AAAAIDUYAlTze8GGakih6VkweTcvanaQax9Cu0i8r1QzJdXS";
const std::string kKeyC =
    "AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBPPZGkPE+xuQ6xUW+ctTvTIkTME9FdwlL+kbUsXMROTUFsgQgYezKZMUxl/"
    "LrQQ3oRnKd2wPUkH65KzoVEwskDE=";

// value() presumes that the text decodes, so pass only well-formed keys.
std::string blob(const std::string& b64) { return DecodeBase64(b64).value(); }

// Port 22 gives the bare lowercase name, any other port the form "[host]:port". Both sides of a
// lookup depend on this spelling.
TEST(KnownHosts, NamesAHostByPortAndMatchesPatternLists) {
    EXPECT_EQ(KnownHostsName("Example.ORG", 22), "example.org");
    EXPECT_EQ(KnownHostsName("example.org", 2222), "[example.org]:2222");

    struct Case {
        const char* patterns;
        const char* name;
        bool match;
    };
    // A "!" pattern vetoes a match made by another entry but never makes one, so "!x" does not
    // match "y". Square brackets are literal characters, not a set, and the empty entry in "a,,b"
    // is passed over.
    const Case cases[] = {
        {"*.example.com", "a.example.com", true},
        {"*.example.com", "example.com", false},
        {"h?", "h1", true},
        {"h?", "h12", false},
        {"HOST", "host", true},
        {"*.example.com,!bad.example.com", "bad.example.com", false},
        {"*.example.com,!bad.example.com", "good.example.com", true},
        {"!x", "y", false},
        {"[h]:*", "[h]:2222", true},
        {"[h]:*", "h", false},
        {"a,,b", "b", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.patterns) + " ~ " + c.name);
        EXPECT_EQ(MatchHostPatternList(c.patterns, c.name), c.match);
    }
}

TEST(KnownHosts, ChecksKeysPerHostAndPort) {
    // Mixes usable lines, including one ending in CRLF and one with leading blanks and a tab, with
    // lines that must be skipped without spoiling the rest: a type that contradicts its key,
    // broken base64 and a missing key.
    const std::string text =
        "# comment\n"
        "\n"
        "[example.org]:2222,alias ssh-ed25519 " +
        kKeyA +
        " a comment\n"
        "example.org ssh-ed25519 " +
        kKeyB +
        "\r\n"
        "  example.org\tecdsa-sha2-nistp256 " +
        kKeyC +
        "\n"
        "@revoked example.org ssh-ed25519 " +
        kKeyA +
        "\n"
        "@cert-authority *.org ssh-ed25519 " +
        kKeyA +
        "\n"
        "@unknown-marker www.org ssh-ed25519 " +
        kKeyA +
        "\n"
        "mismatch.org ecdsa-sha2-nistp256 " +
        kKeyA +
        "\n"
        "garbage.org ssh-ed25519 !!notbase64\n"
        "short.org ssh-ed25519\n";
    auto kh = KnownHosts::Parse(text, "known_hosts");

    EXPECT_EQ(kh.KeyTypesFor("example.org", 22), (std::vector<std::string>{"ssh-ed25519", "ecdsa-sha2-nistp256"}));
    EXPECT_EQ(kh.KeyTypesFor("example.org", 2222), (std::vector<std::string>{"ssh-ed25519"}));
    EXPECT_TRUE(kh.KeyTypesFor("www.org", 22).empty());

    struct Case {
        const char* host;
        uint16_t port;
        std::string key;
        std::string wantErr;  // part of the error, "" when accepted
    };
    // Key A is revoked for example.org on port 22 but accepted on 2222, as the marker line names
    // only the bare host. On 2222 only A is listed: B has the same type, so the key counts as
    // changed, while C has a type not listed there.
    const Case cases[] = {
        {"example.org", 22, kKeyB, ""},
        {"EXAMPLE.org", 22, kKeyC, ""},
        {"example.org", 2222, kKeyA, ""},
        {"alias", 22, kKeyA, ""},
        {"example.org", 22, kKeyA, "host key for example.org is marked as revoked in known_hosts"},
        {"example.org", 2222, kKeyB, "host key for [example.org]:2222 has changed"},
        {"example.org", 2222, kKeyC, "lists only other key types"},
        {"example.org", 2200, kKeyA, "host [example.org]:2200 is not listed in known_hosts"},
        {"www.org", 22, kKeyA, "is not listed"},
        {"mismatch.org", 22, kKeyA, "is not listed"},
        {"garbage.org", 22, kKeyA, "is not listed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + ":" + std::to_string(c.port));
        auto err = kh.Check(c.host, c.port, blob(c.key));
        if (c.wantErr.empty()) {
            // The streamed part is evaluated only if the expectation fails, so err is not
            // dereferenced when it is empty.
            EXPECT_FALSE(err) << err->Text();
        } else {
            ASSERT_TRUE(err);
            EXPECT_NE(err->Text().find(c.wantErr), std::string::npos) << err->Text();
        }
    }
}

TEST(KnownHosts, MatchesHashedNames) {
    // Written by ssh-keygen -H from "[example.org]:2222" (key A) and "example.net" (key C).
    const std::string text = "|1|af3HGHvOPsHhE/tc4k6WnaRpEo8=|In+zq2zkYUjcsEk3NqXu8aHk6qE= ssh-ed25519 " + kKeyA +
                             "\n" +
                             "|1|sUZvprJM6NqzdJDj/C5mESJc+G4=|v1WZp64Gu5FgcgJUfQfY6mtlMF4= ecdsa-sha2-nistp256 " +
                             kKeyC + "\n" + "|1|bad|bad ssh-ed25519 " + kKeyB + "\n";
    // A hashed entry cannot be read back, so the lookup name is hashed with the entry's salt and
    // compared. "Example.Net" must therefore be lowercased before hashing. The malformed third
    // entry must not stop the first two from working.
    auto kh = KnownHosts::Parse(text, "known_hosts");
    EXPECT_FALSE(kh.Check("example.org", 2222, blob(kKeyA)));
    EXPECT_FALSE(kh.Check("Example.Net", 22, blob(kKeyC)));
    // Port 22 looks up "example.org", whose hash differs from that of "[example.org]:2222".
    EXPECT_TRUE(kh.Check("example.org", 22, blob(kKeyA)));
    EXPECT_TRUE(kh.Check("example.org", 2222, blob(kKeyB)));
    EXPECT_EQ(kh.KeyTypesFor("example.net", 22), (std::vector<std::string>{"ecdsa-sha2-nistp256"}));
}

TEST(KnownHosts, MissingFileTrustsNothing) {
    auto kh = KnownHosts::Load("/nonexistent/known_hosts");
    ASSERT_FALSE(kh.ok());
    EXPECT_NE(kh.error().Text().find("/nonexistent/known_hosts"), std::string::npos);
}

// Padding is required and may stand only at the end. "aGk=" gives two bytes, while "aGk/" has four
// full characters and gives three, the last being 0x3f, a question mark.
TEST(KnownHosts, DecodesBase64StrictlyAsKeysAreWritten) {
    EXPECT_EQ(DecodeBase64("aGk="), "hi");
    EXPECT_EQ(DecodeBase64("aGk/"), std::string("hi?"));
    EXPECT_EQ(DecodeBase64(""), "");
    for (const char* bad : {"aGk", "a=Gk", "aG=k", "====", "aGk!"}) EXPECT_FALSE(DecodeBase64(bad)) << bad;
}

}  // namespace
}  // namespace tw::executors::ssh
