#pragma once
// The user's OpenSSH known-hosts file: which host keys are trusted for a
// host. Read-only: a host whose key is missing or different is refused, and
// nothing is ever added to the file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tw::executors::ssh {

// The name a host is listed under: the host itself for port 22, else "[host]:port".
std::string KnownHostsName(const std::string& host, uint16_t port);

class KnownHosts {
public:
    // Reads the file; a file that cannot be read is an error (nothing is trusted).
    static Result<KnownHosts> Load(const std::string& path);
    // Lines that cannot be understood are skipped, as OpenSSH does.
    static KnownHosts Parse(std::string_view text, std::string source);

    // The key types ("ssh-ed25519", ...) listed for the host, in file order,
    // each once. Revoked and certificate-authority lines are not included.
    std::vector<std::string> KeyTypesFor(const std::string& host, uint16_t port) const;

    // Accepts the server's key blob only when a line for this host lists
    // exactly that key and no revocation line names it.
    MaybeError Check(const std::string& host, uint16_t port, std::string_view keyBlob) const;

private:
    enum class Marker { None, CertAuthority, Revoked };
    struct Entry {
        Marker marker = Marker::None;
        std::string hosts;  // comma-separated patterns, or one "|1|salt|hash"
        std::string blob;
        std::string type;
    };
    bool matches(const Entry& e, const std::string& name) const;

    std::string source_;
    std::vector<Entry> entries_;
};

// Standard padded base64, as key files and known-hosts lines write keys; nullopt when malformed.
std::optional<std::string> DecodeBase64(std::string_view text);

// Exposed for tests: OpenSSH host pattern lists ("*.example.com,!bad.example.com").
bool MatchHostPatternList(std::string_view patterns, std::string_view name);

}  // namespace tw::executors::ssh
