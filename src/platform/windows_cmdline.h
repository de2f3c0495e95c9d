#pragma once
// The one command line a Windows program receives, built so that the usual
// argument parsing of Windows programs gives back each argument unchanged.
// Pure text rules, compiled and tested on every host.
#include <string>
#include <string_view>
#include <vector>

namespace tw::platform {

// One argument: unchanged without space, tab, double quote or backslash; ""
// when empty; enclosed in double quotes when it holds a space or tab. Every
// double quote gets a backslash, and a run of backslashes before a double
// quote (or before the closing quote) is doubled.
std::string EscapeArg(std::string_view arg);

// The escaped arguments (program name first) separated by single spaces.
std::string MakeCmdLine(const std::vector<std::string>& args);

}  // namespace tw::platform
