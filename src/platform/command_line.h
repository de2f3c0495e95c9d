#pragma once
// The words this program was started with, as UTF-8.
#include <string>
#include <vector>

namespace tw::platform {

// All words, the program name first. POSIX hands them over in argv as they
// are; on Windows argv holds them in the ANSI code page, which cannot hold
// every character, so the UTF-16 command line is split again.
std::vector<std::string> CommandLineArgs(int argc, char** argv);

}  // namespace tw::platform
