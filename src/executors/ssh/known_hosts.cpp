/*
 * Decides whether a server's host key agrees with a known hosts file. Load reads the file and
 * Parse turns its usable lines into entries, each holding a host field, a key type, the raw key
 * and an optional marker. KeyTypesFor and Check then walk the entries, both looking up the name
 * that KnownHostsName builds from host and port, against either a pattern list or a salted hash.
 * Lines that cannot be understood are skipped without an error, so a host named only on such a
 * line counts as not listed.
 */
#include "executors/ssh/known_hosts.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/text.h"
#include "executors/ssh/wire.h"

namespace tw::executors::ssh {

// Takes padded base64 only, four characters to a group: "TWFu" gives the three bytes of "Man", and
// "TQ==" the single byte "M". Empty input decodes to an empty string, not to a failure.
std::optional<std::string> DecodeBase64(std::string_view in) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (in.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(in.size() / 4 * 3);
    for (size_t i = 0; i < in.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int j = 0; j < 4; ++j) {
            char c = in[i + j];
            // Padding counts only in the last two places of the last group; an equals sign
            // elsewhere falls through and is refused.
            if (c == '=' && i + 4 == in.size() && j >= 2) {
                v[j] = 0;
                ++pad;
                continue;
            }
            if (pad) return std::nullopt;  // data after padding
            v[j] = value(c);
            if (v[j] < 0) return std::nullopt;
        }
        // Four 6-bit values make 24 bits, taken out from the top byte down. Each padding character
        // drops one byte from the end.
        uint32_t n = static_cast<uint32_t>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
        out.push_back(static_cast<char>(n >> 16));
        if (pad < 2) out.push_back(static_cast<char>(n >> 8));
        if (pad < 1) out.push_back(static_cast<char>(n));
    }
    return out;
}

namespace {

// "*" any run, "?" any one character; names are already lower case.
bool globMatch(std::string_view pat, std::string_view s) {
    size_t p = 0, i = 0, starP = std::string_view::npos, starI = 0;
    while (i < s.size()) {
        if (p < pat.size() && (pat[p] == '?' || pat[p] == s[i])) {
            ++p;
            ++i;
        } else if (p < pat.size() && pat[p] == '*') {
            // The star first matches nothing, and its place is remembered. On a later mismatch it
            // takes in one more character and matching resumes just after it: "*.b" against
            // "a.b.b" runs out of pattern at the second dot, goes back, and then matches the last
            // ".b". Only the latest star needs remembering.
            starP = p++;
            starI = i;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            i = ++starI;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p] == '*') ++p;
    return p == pat.size();
}

// "|1|base64(salt)|base64(HMAC-SHA1(salt, name))"
bool hashedMatch(std::string_view entry, const std::string& name) {
    // The caller has already seen the "|1|" prefix, so three characters can be dropped without a
    // check.
    entry.remove_prefix(3);
    size_t bar = entry.find('|');
    if (bar == std::string_view::npos) return false;
    auto salt = DecodeBase64(entry.substr(0, bar));
    auto hash = DecodeBase64(entry.substr(bar + 1));
    // A SHA-1 digest has 20 bytes; a stored hash of another length cannot match.
    if (!salt || !hash || hash->size() != 20) return false;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLen = 0;
    const std::string& key = *salt;
    if (!HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(name.data()),
              name.size(), mac, &macLen))
        return false;
    return macLen == hash->size() && std::memcmp(mac, hash->data(), macLen) == 0;
}

// The pieces are views into line, so Parse copies what it keeps. No piece is empty, and a blank
// line gives none.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
        out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

}  // namespace

// Example.ORG becomes "example.org" on port 22 and "[example.org]:2222" on port 2222. Hashed
// entries are compared with this same text, so its form must not change.
std::string KnownHostsName(const std::string& host, uint16_t port) {
    std::string h = AsciiLower(host);
    if (port == 22) return h;
    return "[" + h + "]:" + std::to_string(port);
}

// With "*.example.org,!db.example.org" the name web.example.org matches and db.example.org does
// not, whichever order the two patterns have. A list of negated patterns alone matches nothing.
// The patterns are lowered here; name must already be in lower case.
bool MatchHostPatternList(std::string_view patterns, std::string_view name) {
    bool found = false;
    size_t start = 0;
    while (start <= patterns.size()) {
        size_t comma = patterns.find(',', start);
        std::string_view pat =
            patterns.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        bool negated = !pat.empty() && pat[0] == '!';
        if (negated) pat.remove_prefix(1);
        if (!pat.empty() && globMatch(AsciiLower(std::string(pat)), name)) {
            if (negated) return false;  // a negated match vetoes the whole line
            found = true;
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return found;
}

Result<KnownHosts> KnownHosts::Load(const std::string& path) {
    auto unreadable = [&](int err) { return Error("cannot read known hosts file " + path + ": " + ErrnoText(err)); };
    // A directory opens as a stream that reads nothing, which would look
    // like an empty file that lists no host.
    std::error_code ec;
    // An error in this test is ignored: a missing path is not a directory and gets its report from
    // the failed open below.
    if (std::filesystem::is_directory(path, ec)) return unreadable(EISDIR);
    std::ifstream in(path, std::ios::binary);
    if (!in) return unreadable(errno);
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return unreadable(errno ? errno : EIO);
    return Parse(text.str(), path);
}

KnownHosts KnownHosts::Parse(std::string_view text, std::string source) {
    KnownHosts kh;
    kh.source_ = std::move(source);
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        start = nl == std::string_view::npos ? text.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        auto f = fields(line);
        if (f.empty() || f[0][0] == '#') continue;
        Entry e;
        // Index of the host field, moved on by one when a marker comes first. In "@revoked host
        // type key" it is 1, so four fields are needed and the key is the fourth; fields after the
        // key are ignored.
        size_t at = 0;
        if (f[0] == "@cert-authority") {
            e.marker = Marker::CertAuthority;
            ++at;
        } else if (f[0] == "@revoked") {
            e.marker = Marker::Revoked;
            ++at;
        } else if (f[0][0] == '@') {
            // A line with an unknown marker is dropped, because reading it as a plain entry would
            // lose whatever the marker says about the key.
            continue;
        }
        if (f.size() < at + 3) continue;
        auto blob = DecodeBase64(f[at + 2]);
        if (!blob) continue;
        e.type = wire::KeyType(*blob);
        // The type written on the line must agree with the key itself.
        if (e.type.empty() || e.type != f[at + 1]) continue;
        e.hosts = std::string(f[at]);
        e.blob = std::move(*blob);
        kh.entries_.push_back(std::move(e));
    }
    return kh;
}

bool KnownHosts::matches(const Entry& e, const std::string& name) const {
    if (e.hosts.rfind("|1|", 0) == 0) return hashedMatch(e.hosts, name);
    return MatchHostPatternList(e.hosts, name);
}

// Types come back in file order without repeats. Lines with a marker are left out, as neither a
// revoked key nor an authority's key is one listed as the host's own.
std::vector<std::string> KnownHosts::KeyTypesFor(const std::string& host, uint16_t port) const {
    const std::string name = KnownHostsName(host, port);
    std::vector<std::string> types;
    for (const auto& e : entries_) {
        if (e.marker != Marker::None || !matches(e, name)) continue;
        if (std::find(types.begin(), types.end(), e.type) == types.end()) types.push_back(e.type);
    }
    return types;
}

// Acceptance waits until every entry has been seen, so a revocation wins even when it stands below
// a plain line with the same key.
MaybeError KnownHosts::Check(const std::string& host, uint16_t port, std::string_view keyBlob) const {
    const std::string name = KnownHostsName(host, port);
    bool listed = false, sameType = false, same = false;
    const std::string offered = wire::KeyType(keyBlob);
    for (const auto& e : entries_) {
        // Authority lines take no part here: a host covered only by one is reported as not listed.
        if (e.marker == Marker::CertAuthority || !matches(e, name)) continue;
        if (e.marker == Marker::Revoked) {
            if (e.blob == keyBlob)
                return Error("host key for " + name + " is marked as revoked in " + source_ + "; refusing to connect");
            // A revoked line for a different key says nothing about the offered one and does not
            // make the host listed.
            continue;
        }
        listed = true;
        if (e.type == offered) sameType = true;
        if (e.blob == keyBlob) same = true;
    }
    // One equal key is enough, even if other keys of the same type are listed. The refusals then
    // go from the most specific to the least: sameType implies listed, so it has to be tested
    // first.
    if (same) return std::nullopt;
    if (sameType)
        return Error("host key for " + name + " has changed: the " + offered +
                     " key it offers is not the one listed in " + source_ +
                     "; refusing to connect (someone may be intercepting the connection)");
    if (listed)
        return Error("host " + name + " offers a " + offered + " key, but " + source_ +
                     " lists only other key types for it; refusing to connect");
    return Error("host " + name + " is not listed in " + source_ +
                 "; refusing to connect to an unknown host (verify its key, then add it to that file)");
}

}  // namespace tw::executors::ssh
