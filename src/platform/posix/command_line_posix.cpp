/*
 * Copies argv unchanged, with the program name at index 0.
 */
#include "platform/command_line.h"

namespace tw::platform {

std::vector<std::string> CommandLineArgs(int argc, char** argv) { return {argv, argv + argc}; }

}  // namespace tw::platform
