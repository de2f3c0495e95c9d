#pragma once
// UTF-8 and code point classes with the rules of the template language:
// an invalid byte decodes as U+FFFD with width 1, and encoding an invalid
// code point writes U+FFFD.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/unicode.h"

namespace tw::tmpl {

constexpr char32_t kRuneError = 0xFFFD;
constexpr char32_t kMaxRune = 0x10FFFF;

struct Decoded {
    char32_t rune;
    size_t width;  // 0 only for empty input
};

Decoded DecodeRune(std::string_view s);
void AppendRune(std::string& out, char32_t r);
size_t RuneCount(std::string_view s);
bool ValidRune(char32_t r);
bool ValidUtf8(std::string_view s);

// The Unicode White_Space property (Go's unicode.IsSpace).
bool IsWhiteSpace(char32_t r);

}  // namespace tw::tmpl
