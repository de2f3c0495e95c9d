#include "template/unicode.h"

#include "base/unicode.h"
#include "base/utf8.h"

namespace tw::tmpl {

Decoded decodeRune(std::string_view s) {
    if (s.empty()) return {kRuneError, 0};
    char32_t r;
    size_t n = DecodeUtf8(s, 0, r);
    if (n == 0) return {kRuneError, 1};
    return {r, n};
}

bool validRune(char32_t r) { return r <= kMaxRune && !(r >= 0xD800 && r <= 0xDFFF); }

void appendRune(std::string& out, char32_t r) { AppendUtf8(out, validRune(r) ? r : kRuneError); }

size_t runeCount(std::string_view s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); n++) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            i++;
            continue;
        }
        i += decodeRune(s.substr(i)).width;
    }
    return n;
}

bool validUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            i++;
            continue;
        }
        auto d = decodeRune(s.substr(i));
        if (d.rune == kRuneError && d.width == 1) return false;
        i += d.width;
    }
    return true;
}

bool isLetter(char32_t r) { return IsLetter(r); }

bool isDigit(char32_t r) { return IsDigit(r); }

bool isPrint(char32_t r) { return IsPrint(r); }

bool isWhiteSpace(char32_t r) {
    if (r <= 0xFF) return r == ' ' || (r >= '\t' && r <= '\r') || r == 0x85 || r == 0xA0;
    return r == 0x1680 || (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 || r == 0x202F || r == 0x205F ||
           r == 0x3000;
}

}  // namespace tw::tmpl
