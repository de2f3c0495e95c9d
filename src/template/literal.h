#pragma once
// Reading the constants of the template language: integers in any base with
// digit-separating underscores, floats (decimal and hexadecimal), characters
// and quoted text with backslash escapes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw::tmpl {

// Base from the prefix (0x, 0o, 0b, or a leading 0 for octal), else decimal.
std::optional<uint64_t> ParseUint(std::string_view s);
std::optional<int64_t> ParseInt(std::string_view s);

enum class FloatStatus { Ok, Syntax, Range };
FloatStatus ParseFloat(std::string_view s, double& out);

struct UnquotedChar {
    bool ok = false;
    char32_t value = 0;
    bool multibyte = false;
    std::string_view tail;
};
UnquotedChar UnquoteChar(std::string_view s, char quote);

// Unquotes a "..." or `...` literal (a raw one loses its carriage returns).
std::optional<std::string> Unquote(std::string_view s);

}  // namespace tw::tmpl
