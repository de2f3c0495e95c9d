#pragma once
// The SSH wire encoding of integers and strings (big-endian 32-bit lengths),
// shared by the agent protocol, key blobs and the data we are asked to sign.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw::executors::ssh::wire {

inline void PutU32(std::string& out, uint32_t v) {
    out.push_back(static_cast<char>(v >> 24));
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
}

inline void PutString(std::string& out, std::string_view s) {
    PutU32(out, static_cast<uint32_t>(s.size()));
    out.append(s);
}

// Reads from a buffer; every getter fails (nullopt) instead of reading past the end.
class Cursor {
public:
    explicit Cursor(std::string_view data) : rest_(data) {}

    std::optional<uint8_t> Byte() {
        if (rest_.empty()) return std::nullopt;
        uint8_t b = static_cast<uint8_t>(rest_[0]);
        rest_.remove_prefix(1);
        return b;
    }
    std::optional<uint32_t> U32() {
        if (rest_.size() < 4) return std::nullopt;
        auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(rest_[i])); };
        uint32_t v = b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
        rest_.remove_prefix(4);
        return v;
    }
    std::optional<std::string_view> String() {
        auto n = U32();
        if (!n || *n > rest_.size()) return std::nullopt;
        std::string_view s = rest_.substr(0, *n);
        rest_.remove_prefix(*n);
        return s;
    }
    bool empty() const { return rest_.empty(); }

private:
    std::string_view rest_;
};

// The algorithm name a public key blob starts with ("ssh-ed25519", ...).
inline std::string KeyType(std::string_view blob) {
    Cursor c(blob);
    auto t = c.String();
    return t ? std::string(*t) : std::string();
}

}  // namespace tw::executors::ssh::wire
