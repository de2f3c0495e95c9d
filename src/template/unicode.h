#pragma once
// UTF-8 and code point classes with the rules of the template language:
// an invalid byte decodes as U+FFFD with width 1, and encoding an invalid
// code point writes U+FFFD.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tw::tmpl {

constexpr char32_t kRuneError = 0xFFFD;
constexpr char32_t kMaxRune = 0x10FFFF;

struct Decoded {
    char32_t rune;
    size_t width;  // 0 only for empty input
};

Decoded decodeRune(std::string_view s);
void appendRune(std::string& out, char32_t r);
size_t runeCount(std::string_view s);
bool validRune(char32_t r);
bool validUtf8(std::string_view s);

// The classes of base/unicode.h under the language's names.
bool isLetter(char32_t r);
bool isDigit(char32_t r);
bool isPrint(char32_t r);
// The Unicode White_Space property (Go's unicode.IsSpace).
bool isWhiteSpace(char32_t r);

}  // namespace tw::tmpl
