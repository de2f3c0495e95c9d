#pragma once
// The one command line a Windows program receives, built so that the usual
// argument parsing of Windows programs gives back each argument unchanged.
// Pure text rules, compiled and tested on every host. Also the environment
// block a Windows child is given.
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"

namespace tw::platform {

// One argument: unchanged without space, tab, double quote or backslash; ""
// when empty; enclosed in double quotes when it holds a space or tab. Every
// double quote gets a backslash, and a run of backslashes before a double
// quote (or before the closing quote) is doubled.
std::string EscapeArg(std::string_view arg);

// The escaped arguments (program name first) separated by single spaces.
std::string MakeCmdLine(const std::vector<std::string>& args);

// The environment block of CreateProcessW in UTF-16 (Out: std::wstring,
// std::u16string or a vector of 16-bit units): each entry and a NUL, then one
// more NUL; an empty list gives two NULs. The entries must hold no NUL.
template <typename Out>
Out WindowsEnvBlock(const std::vector<std::string>& env) {
    Out block;
    for (const auto& e : env) {
        AppendUtf16(block, e);
        block.push_back(0);
    }
    if (env.empty()) block.push_back(0);
    block.push_back(0);
    return block;
}

}  // namespace tw::platform
