#pragma once
#include <string>

namespace tw::cli {

// The compile-date text (seconds since the Unix epoch) as a local RFC 1123
// date, or "unknown" when it is not a decimal number the clock can show.
std::string FormatCompileDate(const std::string& seconds);

// The compiler that built this program, with its version.
std::string ToolchainVersion();

}  // namespace tw::cli
