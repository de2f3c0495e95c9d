#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>

#include "platform/command_line.h"
#include "platform/win32/wide.h"

namespace tw::platform {

std::vector<std::string> CommandLineArgs(int argc, char** argv) {
    int n = 0;
    // The same splitting rules the C runtime applies to build argv.
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!words) return {argv, argv + argc};
    std::vector<std::string> out;
    out.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) out.push_back(win32::Narrow(words[i]));
    LocalFree(words);
    return out;
}

}  // namespace tw::platform
