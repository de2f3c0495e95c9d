#pragma once
// Double-quoted literals with backslash escapes, by the rules of the template
// language's quoting (printable code points stay as they are): the form of
// names and values in our messages.
#include <string>
#include <string_view>

namespace tw {

// Appends s in double quotes. The quote and the backslash are escaped;
// printable code points stay (only ASCII ones with asciiOnly); \a \b \f \n
// \r \t \v stand for their controls; other code points below U+0080, and
// bytes that are not UTF-8, become \xNN; others \uNNNN or \UNNNNNNNN.
void AppendQuoted(std::string& out, std::string_view s, bool asciiOnly = false);

// AppendQuoted into a new text.
std::string Quote(std::string_view s);

// A single-quoted character literal by the same rules; an invalid code point
// is written as U+FFFD.
void AppendQuotedRune(std::string& out, char32_t r, bool asciiOnly = false);

}  // namespace tw
