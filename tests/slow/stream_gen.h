#pragma once
// A reproducible stream of pseudo-random bytes (xorshift64*), so that a test
// can check what arrived without keeping a copy of what was sent.
#include <cstddef>
#include <cstdint>

namespace tw::slow {

class StreamGen {
public:
    explicit StreamGen(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    // Fills buf with the next n bytes (n a multiple of 8).
    void Fill(unsigned char* buf, size_t n) {
        for (size_t i = 0; i < n; i += 8) {
            state_ ^= state_ >> 12;
            state_ ^= state_ << 25;
            state_ ^= state_ >> 27;
            uint64_t v = state_ * 0x2545F4914F6CDD1Dull;
            for (int k = 0; k < 8; ++k) buf[i + k] = static_cast<unsigned char>(v >> (8 * k));
        }
    }

private:
    uint64_t state_;
};

}  // namespace tw::slow
