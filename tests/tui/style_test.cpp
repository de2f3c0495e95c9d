/*
 * Pins the exact bytes the terminal styling functions produce, by comparing whole strings with
 * their escape sequences. The tests cover the single helpers first, then their combination, then
 * formatting by position or by search text, and last the switch that turns styling off. That
 * switch is state shared by all the helpers: the tests before the last expect it on, so whichever
 * test turns it off must turn it on again.
 */
#include "tui/style.h"

#include <gtest/gtest.h>

namespace tw::tui {
namespace {

TEST(Style, HelpersWrapBetweenOpeningAndReset) {
    struct Case {
        std::string (*helper)(const std::string&);
        const char* open;
    } cases[] = {
        {Yellow, "\x1b[33m"}, {LightYellow, "\x1b[93m"}, {Red, "\x1b[31m"}, {Green, "\x1b[32m"}, {Blue, "\x1b[34m"},
        {Cyan, "\x1b[36m"},   {Gray, "\x1b[37m"},        {Bold, "\x1b[1m"}, {Italic, "\x1b[3m"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.helper("x y"), std::string(c.open) + "x y\x1b[0m") << c.open;
        // Empty text still gets both the opening sequence and the reset.
        EXPECT_EQ(c.helper(""), std::string(c.open) + "\x1b[0m") << c.open;
    }
}

TEST(Style, NestingAndMultiAddSequencesInOrder) {
    EXPECT_EQ(Green(Bold("x")), "\x1b[32m\x1b[1mx\x1b[0m\x1b[0m");
    // Multi applies its formatters in list order, so the last one ends up outermost: Green wraps x
    // first, then Bold wraps that result. This is the reverse of how Green(Bold("x")) reads. An
    // empty list returns the text unchanged.
    EXPECT_EQ(Multi({Green, Bold})("x"), "\x1b[1m\x1b[32mx\x1b[0m\x1b[0m");
    EXPECT_EQ(Multi({})("x"), "x");
}

TEST(Style, FormatByIndexClampsPositions) {
    auto mark = [](const std::string& s) { return "[" + s + "]"; };
    struct Case {
        // Positions count from 0 and end is exclusive: 1 and 3 select "bc". Out of range values
        // move to the nearest edge, so -5 acts as 0 and 99 as 5. Equal positions still call the
        // formatter, with an empty piece.
        long long start, end;
        const char* want;
    } cases[] = {
        {1, 3, "a[bc]de"}, {-5, 2, "[ab]cde"}, {3, 99, "abc[de]"}, {0, 5, "[abcde]"}, {2, 2, "ab[]cde"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatByIndex("abcde", c.start, c.end, mark), c.want) << c.start << "," << c.end;
}

TEST(Style, FormatByTextFormatsEveryOccurrenceWithoutOverlap) {
    auto mark = [](const std::string& s) { return "[" + s + "]"; };
    EXPECT_EQ(FormatByText("a, ab, b", "a", Italic), "\x1b[3ma\x1b[0m, \x1b[3ma\x1b[0mb, b");
    // The match at 0 uses up two characters, and the single one left cannot match again.
    EXPECT_EQ(FormatByText("aaa", "aa", mark), "[aa]a");
    EXPECT_EQ(FormatByText("xyz", "q", mark), "xyz");
    // The search resumes after the inserted piece, even when the piece holds the search text.
    EXPECT_EQ(FormatByText("aXa", "a", [](const std::string& s) { return s + s; }), "aaXaa");
}

TEST(Style, FormatByTextWithEmptySearchLeavesTextAndFormatterAlone) {
    int calls = 0;
    // Counts its calls, because unchanged text alone would not show that the formatter was never
    // called.
    auto counting = [&calls](const std::string& s) {
        ++calls;
        return s;
    };
    EXPECT_EQ(FormatByText("abc", "", counting), "abc");
    EXPECT_EQ(calls, 0);
}

TEST(Style, FormattingAreaReturnsWhatTheFillWrote) {
    // A null formatter is accepted and leaves the collected text as written.
    EXPECT_EQ(FormattingArea(nullptr,
                             [](std::string& b) {
                                 b += "one\n";
                                 b += "two";
                             }),
              "one\ntwo");
}

TEST(Style, NoColorWithAnyValueButTheEmptyOneAsksForPlainText) {
    // The value is not interpreted: "0", "false" and a single space turn styling off just as "1"
    // does, while unset and empty both keep it.
    struct Case {
        std::optional<std::string> noColor;
        bool styled;
    } cases[] = {{std::nullopt, true}, {"", true}, {"1", false}, {"0", false}, {"false", false}, {" ", false}};
    for (const auto& c : cases) EXPECT_EQ(StylingWanted(c.noColor), c.styled) << c.noColor.value_or("(unset)");
}

TEST(Style, WithStylingOffNoHelperAddsASequence) {
    // The destructor turns styling back on however the test is left, so tests that run afterwards
    // still see sequences.
    struct Off {
        Off() { SetStyling(false); }
        ~Off() { SetStyling(true); }
    } off;
    for (auto helper : {Yellow, LightYellow, Red, Green, Blue, Cyan, Gray, Bold, Italic}) {
        EXPECT_EQ(helper("x y"), "x y");
        EXPECT_EQ(helper(""), "");
    }
    EXPECT_EQ(colorize("x", "\x1b[35m"), "x");
    EXPECT_EQ(Multi({Green, Bold})("x"), "x");
    EXPECT_EQ(FormatByText("a, ab, b", "a", Italic), "a, ab, b");
    // The piece "b" is still cut out and passed to Red, which now returns it bare, so the text
    // comes back whole.
    EXPECT_EQ(FormatByIndex("abc", 1, 2, Red), "abc");
    EXPECT_EQ(FormattingArea(Multi({Blue, Italic}), [](std::string& b) { b += "one"; }), "one");
}

}  // namespace
}  // namespace tw::tui
