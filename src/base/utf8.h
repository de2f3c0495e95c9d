#pragma once
// UTF-8 decoding and encoding shared by everything that looks at text byte by
// byte (quoting, the dump, the template language, UTF-16 at OS boundaries).
#include <cstddef>
#include <string>
#include <string_view>

namespace tw {

// Length of the valid UTF-8 sequence at s[i] and its code point in cp; 0 when
// the bytes there are not one. Overlong forms, surrogates and values past
// U+10FFFF are invalid.
inline size_t DecodeUtf8(std::string_view s, size_t i, char32_t& cp) {
    if (i >= s.size()) return 0;
    auto b = static_cast<unsigned char>(s[i]);
    size_t len;
    char32_t min;
    if (b < 0x80) {
        cp = b;
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        len = 2, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        len = 4, cp = b & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (len > s.size() - i) return 0;
    for (size_t k = 1; k < len; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// Appends s as UTF-16 to out, any sequence of 16-bit units with push_back
// (std::u16string, std::wstring on Windows, a vector); each byte that is not
// part of a valid sequence becomes U+FFFD.
template <typename Out>
void AppendUtf16(Out& out, std::string_view s) {
    using Unit = typename Out::value_type;
    static_assert(sizeof(Unit) == 2, "UTF-16 needs 16-bit units");
    for (size_t i = 0; i < s.size();) {
        char32_t cp;
        size_t len = DecodeUtf8(s, i, cp);
        if (len == 0) {
            cp = 0xFFFD;
            len = 1;
        }
        i += len;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<Unit>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<Unit>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<Unit>(cp));
        }
    }
}

inline std::u16string Utf8ToUtf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    AppendUtf16(out, s);
    return out;
}

// Appends cp, a valid code point, as UTF-8.
inline void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace tw
