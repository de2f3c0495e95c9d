#pragma once
// Client side of the SSH agent protocol: list the agent's keys and have the
// agent sign with one of them. Private keys never leave the agent.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace tw::executors::ssh {

struct AgentKey {
    std::string blob;     // public key in SSH wire form
    std::string comment;  // usually the key file's name or user@host
    std::string Type() const;
};

// Flags of a sign request: ask for an RSA signature over SHA-256 or SHA-512
// instead of the SHA-1 "ssh-rsa" one.
inline constexpr uint32_t kAgentRsaSha2_256 = 2;
inline constexpr uint32_t kAgentRsaSha2_512 = 4;

class AgentClient {
public:
    // The stream must stay open while the client is used.
    AgentClient(Reader& in, Writer& out) : in_(in), out_(out) {}

    Result<std::vector<AgentKey>> List();
    // Returns the signature in SSH wire form (algorithm name and signature blob).
    Result<std::string> Sign(const AgentKey& key, std::string_view data, uint32_t flags);

private:
    // Sends one request and returns the reply: message type first, then payload.
    Result<std::string> roundTrip(const std::string& request);

    Reader& in_;
    Writer& out_;
};

// The sign-request flags for a signature of the given algorithm.
uint32_t AgentSignFlags(std::string_view algorithm);

}  // namespace tw::executors::ssh
