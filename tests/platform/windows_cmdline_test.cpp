/*
 * Checks how argument lists become a Windows command line and how environment entries become a
 * block of UTF-16 units. Fixed cases pin the exact escaped text, where blanks or an empty argument
 * bring quotes but a line feed does not. The round trip instead feeds the joined line to a
 * splitter written here, so the arguments must come back whatever quoting was chosen.
 */
#include "platform/windows_cmdline.h"

#include <gtest/gtest.h>

namespace tw::platform {
namespace {

// The argument splitting that Windows programs apply to their command line:
// 2n backslashes before a quote give n and toggle quoting, 2n+1 give n and a
// literal quote, other backslashes are literal.
std::vector<std::string> splitLikeWindows(const std::string& line) {
    std::vector<std::string> args;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i == line.size()) break;
        std::string arg;
        bool quoted = false;
        for (; i < line.size(); ++i) {
            char c = line[i];
            if (!quoted && (c == ' ' || c == '\t')) break;
            if (c == '\\') {
                size_t n = 0;
                while (i < line.size() && line[i] == '\\') ++n, ++i;
                if (i < line.size() && line[i] == '"') {
                    // Three backslashes and a quote, as in a\\\"b, give n = 3: one backslash is
                    // kept and the odd one makes the quote literal.
                    arg.append(n / 2, '\\');
                    if (n % 2) {
                        arg.push_back('"');
                    } else {
                        quoted = !quoted;
                    }
                } else {
                    arg.append(n, '\\');
                    // The run stopped one past its last backslash; stepping back lets the loop's
                    // ++i land on the next character instead of skipping it.
                    --i;
                }
            } else if (c == '"') {
                quoted = !quoted;
            } else {
                arg.push_back(c);
            }
        }
        // Pushed even when empty, so that "" on the line counts as an argument.
        args.push_back(arg);
    }
    return args;
}

TEST(WindowsCmdLine, EscapesOneArgument) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"a\tb", "\"a\tb\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"x\"y", "x\\\"y"},
        {"C:\\dir\\", "C:\\dir\\"},
        {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
        {"a\\\"b", "a\\\\\\\"b"},
        {"a\\\\ b", "\"a\\\\ b\""},
        {"line1\nline2", "line1\nline2"},
    };
    for (const auto& c : cases) EXPECT_EQ(EscapeArg(c.in), c.out) << c.in;
}

TEST(WindowsCmdLine, PowershellEntryWithQuotes) {
    EXPECT_EQ(MakeCmdLine({"powershell", "-noprofile", "-Command", "Write-Host \"a b\""}),
              "powershell -noprofile -Command \"Write-Host \\\"a b\\\"\"");
}

TEST(WindowsCmdLine, EveryArgumentSurvivesTheRoundTrip) {
    std::vector<std::string> args = {
        "wsl",       "--exec",     "bash",
        "-c",        "",           "echo \"$HOME\" && ls C:\\ \\\\server\\share\\",
        "\\\\\"",    "trailing\\", "trailing space\\ ",
        "\\",        "\"",         "\"\"",
        "tab\there", " lead",      "a\\\\\\b c",
    };
    EXPECT_EQ(splitLikeWindows(MakeCmdLine(args)), args);
}

TEST(WindowsEnvBlock, EntriesEachEndedAndOneMoreNul) {
    EXPECT_EQ(WindowsEnvBlock<std::u16string>({}), std::u16string(2, u'\0'));
    // Eleven units: A=1 and its NUL are 4, B= with é and a surrogate pair 5, then two NULs. The
    // explicit length keeps the literal from ending at its first NUL.
    EXPECT_EQ(WindowsEnvBlock<std::u16string>({"A=1", "B=\xc3\xa9\xf0\x9f\x98\x80"}),
              std::u16string(u"A=1\0B=\u00e9\U0001F600\0\0", 11));
    // An empty entry still gets its own NUL; the block then ends in three.
    EXPECT_EQ(WindowsEnvBlock<std::vector<char16_t>>({"A=1", ""}), (std::vector<char16_t>{u'A', u'=', u'1', 0, 0, 0}));
}

}  // namespace
}  // namespace tw::platform
