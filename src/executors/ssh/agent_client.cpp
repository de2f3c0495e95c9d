/*
 * Talks to an SSH agent over a byte stream, one request and one reply at a time. List and Sign
 * build a request starting with its message number, send it through roundTrip and decode the
 * reply, whose first byte tells an answer from a refusal. Stream errors, refusals and malformed
 * replies come back as errors.
 */
#include "executors/ssh/agent_client.h"

#include "executors/ssh/wire.h"

namespace tw::executors::ssh {

namespace {

constexpr uint8_t kFailure = 5;
constexpr uint8_t kRequestIdentities = 11;
constexpr uint8_t kIdentitiesAnswer = 12;
constexpr uint8_t kSignRequest = 13;
constexpr uint8_t kSignResponse = 14;

// Replies larger than this are refused rather than buffered; agents keep
// their messages far below it.
constexpr uint32_t kMaxReply = 256 * 1024;

// A stream may deliver fewer bytes than asked for, so reading goes on until n have arrived; a read
// of zero bytes counts as a closed connection.
MaybeError readFull(Reader& in, char* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        auto [k, err] = in.Read(buf + got, n - got);
        if (err) return err;
        if (k == 0) return Error("SSH agent closed the connection");
        got += k;
    }
    return std::nullopt;
}

Error malformed(const char* what) { return Error(std::string("SSH agent sent a malformed ") + what); }

}  // namespace

std::string AgentKey::Type() const { return wire::KeyType(blob); }

// Other algorithms, such as ssh-ed25519, need no flag and get 0.
uint32_t AgentSignFlags(std::string_view algorithm) {
    if (algorithm == "rsa-sha2-256") return kAgentRsaSha2_256;
    if (algorithm == "rsa-sha2-512") return kAgentRsaSha2_512;
    return 0;
}

// Both directions carry a four-byte big-endian length before the message: the one-byte list
// request goes out as 00 00 00 01 0B.
Result<std::string> AgentClient::roundTrip(const std::string& request) {
    std::string framed;
    wire::PutString(framed, request);
    if (auto [n, err] = out_.Write(framed); err) return *err;

    char head[4];
    if (auto err = readFull(in_, head, sizeof head)) return *err;
    uint32_t len = *wire::Cursor(std::string_view(head, 4)).U32();
    // Checked before the buffer is allocated, as the length comes from the other side. Zero is
    // refused because a reply needs at least its type byte.
    if (len == 0 || len > kMaxReply) return Error("SSH agent sent a reply of invalid length " + std::to_string(len));
    std::string reply(len, '\0');
    if (auto err = readFull(in_, reply.data(), len)) return *err;
    return reply;
}

Result<std::vector<AgentKey>> AgentClient::List() {
    auto reply = roundTrip(std::string(1, static_cast<char>(kRequestIdentities)));
    if (!reply) return reply.error();
    wire::Cursor c(*reply);
    auto type = c.Byte();
    if (type == kFailure) return Error("SSH agent refused to list its keys");
    if (type != kIdentitiesAnswer) return malformed("key list");
    auto count = c.U32();
    if (!count) return malformed("key list");
    std::vector<AgentKey> keys;
    // The count is not used to reserve memory: a count larger than the payload fails at the first
    // missing string, and the partial list is dropped.
    for (uint32_t i = 0; i < *count; ++i) {
        auto blob = c.String();
        auto comment = c.String();
        if (!blob || !comment) return malformed("key list");
        keys.push_back({std::string(*blob), std::string(*comment)});
    }
    return keys;
}

Result<std::string> AgentClient::Sign(const AgentKey& key, std::string_view data, uint32_t flags) {
    std::string req(1, static_cast<char>(kSignRequest));
    wire::PutString(req, key.blob);
    wire::PutString(req, data);
    wire::PutU32(req, flags);
    auto reply = roundTrip(req);
    if (!reply) return reply.error();
    wire::Cursor c(*reply);
    auto type = c.Byte();
    if (type == kFailure) return Error("SSH agent refused to sign with key " + key.comment);
    if (type != kSignResponse) return malformed("signature reply");
    auto sig = c.String();
    if (!sig) return malformed("signature reply");
    return std::string(*sig);
}

}  // namespace tw::executors::ssh
