#include "cli/gen_completion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw::cli {
namespace {

std::string joined(const std::vector<std::string>& lines, const std::string& end, bool lastEnds) {
    std::string s;
    for (size_t i = 0; i < lines.size(); ++i) s += lines[i] + (i + 1 < lines.size() || lastEnds ? end : "");
    return s;
}

TEST(Completion, ScriptsAreExact) {
    std::string bash = joined({"#!/usr/bin/env bash",
                               "_tarnwick_completions()",
                               "{",
                               R"x(  COMPREPLY=($(compgen -W "$(tarnwick show-jobs)" "${COMP_WORDS[1]}")))x",
                               "}",
                               "",
                               "complete -F _tarnwick_completions tarnwick"},
                              "\n", true);
    std::string zsh = joined({"#compdef tarnwick", "", "_tarnwick_jobs() {", "  local jobs",
                              "  jobs=($(tarnwick show-jobs))", "  _describe 'jobs' jobs", "}", "",
                              "compdef _tarnwick_jobs tarnwick"},
                             "\n", true);
    std::string powershell = joined(
        {"# Tarnwick Completion",
         "Register-ArgumentCompleter -CommandName tarnwick -Native -ScriptBlock {",
         "    param($wordToComplete, $commandAst, $cursorPosition)",
         R"x(    $jobs = $(tarnwick show-jobs).Split("\n"))x",
         "",
         "    $jobs `",
         R"x(    | Where-Object { $_ -like "${wordToComplete}*" } `)x",
         "    | ForEach-Object { [CompletionResult]::new($_, $_, [CompletionResultType]::ParameterValue, $_) }",
         "}"},
        "\r\n", false);

    EXPECT_EQ(bashCompletion, bash);
    EXPECT_EQ(zshCompletion, zsh);
    EXPECT_EQ(powershellCompletion, powershell);
    EXPECT_EQ(bashCompletion.size(), 163u);
    EXPECT_EQ(zshCompletion.size(), 141u);
    EXPECT_EQ(powershellCompletion.size(), 375u);
}

}  // namespace
}  // namespace tw::cli
