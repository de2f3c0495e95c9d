/*
 * Covers the ASCII text helpers, the UTF-8 to UTF-16 conversion and the code point classes, each
 * against fixed inputs. The case helpers touch ASCII letters only, so multi-byte characters keep
 * their bytes.
 */
#include "base/text.h"

#include <cerrno>
#include <gtest/gtest.h>

#include "base/unicode.h"
#include "base/utf8.h"

namespace tw {
namespace {

TEST(Text, AsciiLowerLeavesOtherBytes) {
    EXPECT_EQ(AsciiLower("PathExt.COM"), "pathext.com");
    // The characters @, [, ` and { sit directly outside the two ASCII letter ranges, so a bound
    // that is off by one shows here.
    EXPECT_EQ(AsciiLower("\xc3\x84Z@[`{"), "\xc3\x84z@[`{");
}

TEST(Text, HoldsNul) {
    EXPECT_FALSE(HoldsNul("abc"));
    EXPECT_FALSE(HoldsNul(""));
    // The explicit length keeps what follows the NUL; a plain literal would end at it.
    EXPECT_TRUE(HoldsNul(std::string("a\0b", 3)));
    EXPECT_TRUE(HoldsNul(std::string(1, '\0')));
}

// The first capital stays when the word looks like an abbreviation ("CPU", "I/O"); "Input/output"
// and a lone "A" are lowered.
TEST(Text, LowerFirstLetterKeepsAbbreviations) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"No such file or directory", "no such file or directory"},
        {"Killed", "killed"},
        {"CPU time limit exceeded", "CPU time limit exceeded"},
        {"I/O possible", "I/O possible"},
        {"Input/output error", "input/output error"},
        {"A", "a"},
        {"already lower", "already lower"},
        {"", ""},
        {"\xc3\x84rger", "\xc3\x84rger"},
    };
    for (const auto& c : cases) EXPECT_EQ(LowerFirstLetter(c.in), c.out) << c.in;
    EXPECT_EQ(ErrnoText(ENOENT), "no such file or directory");
}

TEST(Utf8, AppendUtf16) {
    EXPECT_EQ(Utf8ToUtf16("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"), u"a\u00e9\u20ac\U0001F600");
    // Each byte of a broken sequence becomes one U+FFFD.
    EXPECT_EQ(Utf8ToUtf16("a\xff"
                          "b"),
              u"a\ufffdb");
    EXPECT_EQ(Utf8ToUtf16("\xe2\x82"), u"\ufffd\ufffd");
    EXPECT_EQ(Utf8ToUtf16("\xc0\xaf"), u"\ufffd\ufffd");
    // An encoded surrogate is broken as a whole: three bytes, three replacements.
    EXPECT_EQ(Utf8ToUtf16("\xed\xa0\x80"), u"\ufffd\ufffd\ufffd");
    EXPECT_EQ(Utf8ToUtf16(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
}

TEST(Unicode, Classes) {
    EXPECT_TRUE(IsLetter(U'a'));
    EXPECT_TRUE(IsLetter(0xE4));     // a with diaeresis
    EXPECT_TRUE(IsLetter(0x4E2D));   // a CJK ideograph
    EXPECT_TRUE(IsLetter(0x10400));  // past the BMP
    EXPECT_FALSE(IsLetter(U'1'));
    EXPECT_FALSE(IsLetter(0xD7));  // multiplication sign
    EXPECT_FALSE(IsLetter(0x10FFFF));
    EXPECT_TRUE(IsDigit(0x663));  // Arabic-Indic three
    EXPECT_FALSE(IsDigit(0xB2));  // superscript two is No, not Nd
    EXPECT_TRUE(IsPrint(U' '));
    EXPECT_FALSE(IsPrint(0xA0));
    EXPECT_FALSE(IsPrint(0x7F));
    EXPECT_TRUE(IsPrint(0x1F600));
    EXPECT_FALSE(IsPrint(0xE000));  // private use
}

}  // namespace
}  // namespace tw
