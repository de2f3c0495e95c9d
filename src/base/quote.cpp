/*
 * Turns text or a single code point into an escaped literal appended to the caller's string.
 * AppendQuoted decodes its input one sequence at a time and hands each code point to
 * appendEscaped, which tries the delimiter, printable, named and numeric forms in that order;
 * bytes that do not decode go straight to appendHex.
 */
#include "base/quote.h"

#include "base/unicode.h"
#include "base/utf8.h"

namespace tw {

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char32_t kReplacement = 0xFFFD;

bool validCodePoint(char32_t r) { return r <= 0x10FFFF && !(r >= 0xD800 && r <= 0xDFFF); }

// Writes the low digits nibbles of r, highest first: 0x1F with two digits shifts by 4, then by 0,
// and gives 1f.
void appendHex(std::string& out, const char* prefix, char32_t r, int digits) {
    out += prefix;
    for (int s = (digits - 1) * 4; s >= 0; s -= 4) out.push_back(kLowerHex[(r >> s) & 0xF]);
}

void appendEscaped(std::string& out, char32_t r, char quote, bool asciiOnly) {
    // Tested before IsPrint, which would let both through bare.
    if (r == static_cast<char32_t>(quote) || r == '\\') {
        out.push_back('\\');
        out.push_back(static_cast<char>(r));
        return;
    }
    if (asciiOnly ? r < 0x80 && IsPrint(r) : IsPrint(r)) {
        AppendUtf8(out, r);
        return;
    }
    switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
    }
    if (r < ' ' || r == 0x7F) {
        appendHex(out, "\\x", r, 2);
        return;
    }
    if (!validCodePoint(r)) r = kReplacement;
    if (r < 0x10000) appendHex(out, "\\u", r, 4);
    else appendHex(out, "\\U", r, 8);
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s, bool asciiOnly) {
    out.push_back('"');
    for (size_t i = 0; i < s.size();) {
        char32_t r;
        size_t len = DecodeUtf8(s, i, r);
        // On failure only one byte is given up, so a valid sequence right after it still decodes.
        if (len == 0) {
            appendHex(out, "\\x", static_cast<unsigned char>(s[i]), 2);
            ++i;
            continue;
        }
        appendEscaped(out, r, '"', asciiOnly);
        i += len;
    }
    out.push_back('"');
}

std::string Quote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    AppendQuoted(out, s);
    return out;
}

void AppendQuotedRune(std::string& out, char32_t r, bool asciiOnly) {
    out.push_back('\'');
    appendEscaped(out, validCodePoint(r) ? r : kReplacement, '\'', asciiOnly);
    out.push_back('\'');
}

}  // namespace tw
