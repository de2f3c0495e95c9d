#pragma once
// Program lookup on this process's search path, the same lookup the process
// launcher uses (PATHEXT extensions on Windows).
#include <optional>
#include <string>

namespace tw::platform {

// A name with a path separator is checked as given; otherwise each PATH entry
// is tried. Returns the path of the program, or nullopt when not found.
std::optional<std::string> LookPath(const std::string& name);

}  // namespace tw::platform
