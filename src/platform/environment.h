#pragma once
// The process environment and current directory, as the OS gives them.
#include <optional>
#include <string>
#include <vector>

namespace tw::platform {

// Every "name=value" entry of this process's environment, in the platform's order.
std::vector<std::string> Environ();
// Looks one variable up; nullopt when unset.
std::optional<std::string> Getenv(const std::string& name);
// Sets one variable; false when the platform refuses (for example an empty name).
bool Setenv(const std::string& name, const std::string& value);
// The current working directory, or nullopt when it cannot be determined.
std::optional<std::string> Getwd();
// The variable that names the user's home directory ("HOME"; "USERPROFILE" on Windows).
const char* HomeVariable();
// What separates the parts of a path ('/'; '\\' on Windows).
char PathSeparator();

}  // namespace tw::platform
