/*
 * Adapts the base UTF-8 helpers to input that may be malformed. DecodeRune turns a failed decode
 * into kRuneError with width 1, and RuneCount and ValidUtf8 advance by that width, so they move on
 * past bad bytes or detect them.
 */
#include "template/unicode.h"

#include "base/unicode.h"
#include "base/utf8.h"

namespace tw::tmpl {

Decoded DecodeRune(std::string_view s) {
    if (s.empty()) return {kRuneError, 0};
    char32_t r;
    size_t n = DecodeUtf8(s, 0, r);
    if (n == 0) return {kRuneError, 1};
    return {r, n};
}

bool ValidRune(char32_t r) { return r <= kMaxRune && !(r >= 0xD800 && r <= 0xDFFF); }

void AppendRune(std::string& out, char32_t r) { AppendUtf8(out, ValidRune(r) ? r : kRuneError); }

size_t RuneCount(std::string_view s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); n++) {
        // ASCII bytes are counted without calling the decoder.
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            i++;
            continue;
        }
        i += DecodeRune(s.substr(i)).width;
    }
    return n;
}

bool ValidUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            i++;
            continue;
        }
        auto d = DecodeRune(s.substr(i));
        // The width is needed too: a U+FFFD really present in the text takes three bytes and is
        // valid.
        if (d.rune == kRuneError && d.width == 1) return false;
        i += d.width;
    }
    return true;
}

bool IsWhiteSpace(char32_t r) {
    if (r <= 0xFF) return r == ' ' || (r >= '\t' && r <= '\r') || r == 0x85 || r == 0xA0;
    return r == 0x1680 || (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 || r == 0x202F || r == 0x205F ||
           r == 0x3000;
}

}  // namespace tw::tmpl
