/*
 * Checks the quoting of strings and of single code points against exact output. Quote returns a
 * new string, while AppendQuoted and AppendQuotedRune append to one the caller passes. Printable
 * UTF-8 stays as it is, and bytes that form no valid sequence are escaped one at a time.
 */
#include "base/quote.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(Quote, EscapesLikeAQuotedLiteral) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"docker", "\"docker\""},
        {"", "\"\""},
        {"my tool", "\"my tool\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"x\ty\n\a\b\f\r\v", "\"x\\ty\\n\\a\\b\\f\\r\\v\""},
        {std::string("\x01\x7f\0", 3), "\"\\x01\\x7f\\x00\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"bad\xff", "\"bad\\xff\""},
        // A cut sequence: each byte on its own.
        {"\xe2\x82", "\"\\xe2\\x82\""},
        // Overlong and surrogate forms are not UTF-8.
        {"\xc0\xaf", "\"\\xc0\\xaf\""},
        {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},
        // Invisible and unassigned code points, below and above U+FFFF.
        {"nb\xc2\xa0sp", "\"nb\\u00a0sp\""},
        {"\xc2\x85", "\"\\u0085\""},
        {"\xe2\x80\xa8", "\"\\u2028\""},
        {"\xef\xbb\xbf", "\"\\ufeff\""},
        {"\xf3\xa0\x80\x81", "\"\\U000e0001\""},
        // Printable past the BMP stays.
        {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
    };
    for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.out) << c.in;
}

TEST(Quote, AsciiOnlyAndRunes) {
    std::string out;
    AppendQuoted(out, "caf\xc3\xa9 \xf0\x9f\x98\x80", true);
    EXPECT_EQ(out, "\"caf\\u00e9 \\U0001f600\"");

    // A surrogate (0xD800) and a value past the last code point (0x110000) both come out as
    // U+FFFD.
    struct Case {
        char32_t r;
        std::string out;
    } runes[] = {
        {U'a', "'a'"},
        {U'\'', "'\\''"},
        {U'"', "'\"'"},
        {U'\n', "'\\n'"},
        {0xE9, "'\xc3\xa9'"},
        {0xD800, "'\xef\xbf\xbd'"},
        {0x110000, "'\xef\xbf\xbd'"},
    };
    for (const auto& c : runes) {
        std::string q;
        AppendQuotedRune(q, c.r);
        EXPECT_EQ(q, c.out) << static_cast<uint32_t>(c.r);
    }
}

}  // namespace
}  // namespace tw
