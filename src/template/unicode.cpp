#include "template/unicode.h"

#include <algorithm>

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

bool isWhiteSpace(char32_t r) {
    if (r <= 0xFF) return r == ' ' || (r >= '\t' && r <= '\r') || r == 0x85 || r == 0xA0;
    return r == 0x1680 || (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 || r == 0x202F || r == 0x205F ||
           r == 0x3000;
}

}  // namespace tw::tmpl
