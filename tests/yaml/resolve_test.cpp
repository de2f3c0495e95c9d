/*
 * Pins down how YAML scalars get their types, using fixed tables of inputs and expected results.
 * Unquoted text is classified by spelling alone, then whole parsed nodes are checked, where a tag
 * or quoting can override the spelling. The remaining tests cover the base-60 and boolean-word
 * helpers, which recognise forms that plain resolution leaves as strings.
 */
#include "yaml/resolve.h"

#include <gtest/gtest.h>

#include "yaml/document.h"

namespace tw::yaml {
namespace {

TEST(ResolvePlain, Table) {
    using T = ScalarType;
    // Near misses sit beside valid forms because anything that fails to match must fall back to
    // Str, not raise an error. An integer too large for 64 bits is still Int, so the type says
    // nothing about whether the value fits. Dates are checked against the calendar: 2001-02-30 is
    // Str. A time joined by T needs a zone, while one after a space does not.
    struct Case {
        std::string_view text;
        T want;
    } cases[] = {
        {"", T::Null},
        {"~", T::Null},
        {"null", T::Null},
        {"Null", T::Null},
        {"NULL", T::Null},
        {"nULL", T::Str},
        {"true", T::Bool},
        {"True", T::Bool},
        {"FALSE", T::Bool},
        {"tRUE", T::Str},
        // The old words are texts to a reader; boolean fields accept them separately.
        {"yes", T::Str},
        {"off", T::Str},
        {"y", T::Str},
        {"0", T::Int},
        {"007", T::Int},
        {"-12", T::Int},
        {"+3", T::Int},
        {"1_000", T::Int},
        {"0x1F", T::Int},
        {"0o17", T::Int},
        {"0b101", T::Int},
        {"-0b1", T::Int},
        {"99999999999999999999999", T::Int},
        {"08", T::Float},  // not octal, but still a number
        {"1.0", T::Float},
        {".5", T::Float},
        {"1.", T::Float},
        {"-1e5", T::Float},
        {"1E+3", T::Float},
        {".inf", T::Float},
        {"-.Inf", T::Float},
        {".NaN", T::Float},
        {"2001-12-14", T::Timestamp},
        {"2001-2-3", T::Timestamp},
        {"2001-12-14T21:59:43.10Z", T::Timestamp},
        {"2001-12-14t21:59:43+05:00", T::Timestamp},
        {"2001-12-14 21:59:43.10", T::Timestamp},
        {"2001-02-30", T::Str},
        {"2001-13-01", T::Str},
        {"2001-12-14T21:59:43", T::Str},
        {"<<", T::Merge},
        {".", T::Str},
        {"-", T::Str},
        {"+", T::Str},
        {"0x", T::Str},
        {"0xG", T::Str},
        {"1e", T::Str},
        {"1.2.3", T::Str},
        {"_1", T::Str},
        {"1:20", T::Str},
        {"v1", T::Str},
        {"1a", T::Str},
        {"echo hi", T::Str},
        {".e5", T::Str},
    };
    for (const auto& c : cases) EXPECT_EQ(ResolvePlain(c.text), c.want) << "'" << c.text << "'";
}

TEST(Resolve, TagAndStyleDecide) {
    // An explicit tag beats quoting, so !!int '1' is Int, and an untagged quoted or block scalar
    // is Str even when it reads as 1 or ~.
    auto doc = Document::Parse("- 1\n- '1'\n- !!str 1\n- !!int '1'\n- ~\n- '~'\n- !!null x\n- !custom 1\n- |\n  1\n");
    ASSERT_TRUE(doc.ok()) << doc.error().Text();
    const Node& s = doc->Root();
    using T = ScalarType;
    T want[] = {T::Int, T::Str, T::Str, T::Int, T::Null, T::Str, T::Null, T::Str, T::Str};
    // Must stop the test on a mismatch, since the loop indexes want by the node's size.
    ASSERT_EQ(s.size(), std::size(want));
    for (uint32_t i = 0; i < s.size(); ++i) EXPECT_EQ(Resolve(s.Item(i)), want[i]) << i;
}

TEST(IsBase60, Table) {
    // Only the first group may exceed 59: 190:20:30 passes, 1:60 does not.
    struct Case {
        std::string_view text;
        bool want;
    } cases[] = {
        {"1:20", true},   {"190:20:30", true}, {"-1:30", true},  {"1:5", true}, {"1:20.5", true},
        {"1_0:20", true}, {"1:60", false},     {"1:200", false}, {"1:", false}, {":20", false},
        {"a:20", false},  {"120", false},      {"1:20:", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsBase60(c.text), c.want) << c.text;
}

TEST(ParseBoolWord, EveryAcceptedWord) {
    for (auto w : {"true", "True", "TRUE", "y", "Y", "yes", "Yes", "YES", "on", "On", "ON"})
        EXPECT_EQ(ParseBoolWord(w), std::optional<bool>(true)) << w;
    for (auto w : {"false", "False", "FALSE", "n", "N", "no", "No", "NO", "off", "Off", "OFF"})
        EXPECT_EQ(ParseBoolWord(w), std::optional<bool>(false)) << w;
    // No value is distinct from false, so 0 must not be read as a boolean.
    for (auto w : {"", "maybe", "yES", "1", "0", "t", "oN"}) EXPECT_EQ(ParseBoolWord(w), std::nullopt) << w;
    for (auto w : {"y", "NO", "on", "Off"}) EXPECT_TRUE(IsOldBoolWord(w)) << w;
    for (auto w : {"true", "yep", ""}) EXPECT_FALSE(IsOldBoolWord(w)) << w;
}

}  // namespace
}  // namespace tw::yaml
