#include "template/unicode.h"

#include <algorithm>

namespace tw::tmpl {

Decoded decodeRune(std::string_view s) {
    if (s.empty()) return {kRuneError, 0};
    auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return {b0, 1};
    size_t n;
    char32_t r;
    char32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2, r = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3, r = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4, r = b0 & 0x07, min = 0x10000;
    } else {
        return {kRuneError, 1};
    }
    if (s.size() < n) return {kRuneError, 1};
    for (size_t i = 1; i < n; i++) {
        auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) return {kRuneError, 1};
        r = (r << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past the last code point are invalid.
    if (r < min || r > kMaxRune || (r >= 0xD800 && r <= 0xDFFF)) return {kRuneError, 1};
    return {r, n};
}

bool validRune(char32_t r) { return r <= kMaxRune && !(r >= 0xD800 && r <= 0xDFFF); }

void appendRune(std::string& out, char32_t r) {
    if (!validRune(r)) r = kRuneError;
    if (r < 0x80) {
        out.push_back(static_cast<char>(r));
    } else if (r < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (r >> 6)));
        out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
    } else if (r < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (r >> 12)));
        out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (r >> 18)));
        out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
    }
}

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

namespace {
bool inTable(const CodeRange* table, size_t count, char32_t r) {
    const CodeRange* end = table + count;
    const CodeRange* it = std::upper_bound(table, end, r, [](char32_t v, const CodeRange& cr) { return v < cr.lo; });
    return it != table && r <= (it - 1)->hi;
}
}  // namespace

bool isLetter(char32_t r) {
    if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
    return inTable(unicode_tables::kLetter, unicode_tables::kLetterCount, r);
}

bool isDigit(char32_t r) {
    if (r < 0x80) return r >= '0' && r <= '9';
    return inTable(unicode_tables::kDigit, unicode_tables::kDigitCount, r);
}

bool isPrint(char32_t r) {
    if (r < 0x80) return r >= 0x20 && r < 0x7F;
    return inTable(unicode_tables::kPrint, unicode_tables::kPrintCount, r);
}

}  // namespace tw::tmpl
