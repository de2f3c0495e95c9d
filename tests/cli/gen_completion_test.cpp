#include "cli/gen_completion.h"

#include <gtest/gtest.h>

#include <string>

namespace tw::cli {
namespace {

// bash and zsh run for real in completion_e2e_test.cpp. No PowerShell runs
// here, so its script is held to the shape the shell needs.
TEST(Completion, PowerShellScriptShape) {
    const std::string ps(powershellCompletion);
    // Lines end in CR LF, and there is no line end after the last one.
    for (size_t i = ps.find('\n'); i != std::string::npos; i = ps.find('\n', i + 1))
        EXPECT_EQ(ps[i - 1], '\r') << "at byte " << i;
    EXPECT_EQ(ps.back(), '}');
    // Braces and parentheses pair up.
    int braces = 0, parens = 0;
    for (char c : ps) {
        braces += c == '{' ? 1 : c == '}' ? -1 : 0;
        parens += c == '(' ? 1 : c == ')' ? -1 : 0;
        EXPECT_GE(braces, 0);
        EXPECT_GE(parens, 0);
    }
    EXPECT_EQ(braces, 0);
    EXPECT_EQ(parens, 0);
    // A native command's output already arrives one string per line: splitting
    // it again with .Split("\n") splits at the letter n in Windows PowerShell 5.1.
    EXPECT_EQ(ps.find(".Split("), std::string::npos);
    // Names are matched literally; -like would treat [ and * in them as wildcards.
    EXPECT_EQ(ps.find("-like \"${wordToComplete}"), std::string::npos);
    EXPECT_NE(ps.find("$LASTEXITCODE -ne 0"), std::string::npos);
}

TEST(Completion, UnixScriptsEndInALineFeed) {
    for (std::string_view s : {bashCompletion, zshCompletion}) {
        EXPECT_EQ(s.back(), '\n');
        EXPECT_EQ(s.find('\r'), std::string_view::npos);
    }
}

}  // namespace
}  // namespace tw::cli
