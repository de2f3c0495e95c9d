#pragma once
// Small byte-string helpers shared by every layer: ASCII case folding, the NUL
// check for strings handed to the system as C strings, and the system's error
// and signal texts in the lower-case form of our messages.
#include <string>
#include <string_view>

namespace tw {

// ASCII only: other bytes, including every byte of a multi-byte UTF-8
// sequence, stay as they are.
inline char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string AsciiLower(std::string s) {
    for (char& c : s) c = AsciiLower(c);
    return s;
}

// True when s holds a NUL: as a C string it would end early.
inline bool HoldsNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// The first letter in lower case, as in "no such file or directory", unless
// it opens an abbreviation ("CPU time limit exceeded", "I/O possible").
std::string LowerFirstLetter(std::string s);

// The C library's text for an errno value, first letter lowered.
std::string ErrnoText(int err);

}  // namespace tw
