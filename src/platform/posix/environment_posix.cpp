/*
 * Reads and changes the process environment and finds the working directory through the C library.
 * Results are copies, so a later Setenv does not alter them.
 */
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/text.h"
#include "platform/environment.h"

extern char** environ;

namespace tw::platform {

std::vector<std::string> Environ() {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
    return out;
}

std::optional<std::string> Getenv(const std::string& name) {
    const char* v = ::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

bool Setenv(const std::string& name, const std::string& value) {
    if (name.empty() || name.find('=') != std::string::npos) return false;
    // c_str() would end at the NUL, silently setting a shortened name or value.
    if (tw::HoldsNul(name) || tw::HoldsNul(value)) return false;
    return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

std::optional<std::string> Getwd() {
    std::string buf(PATH_MAX, '\0');
    for (;;) {
        if (::getcwd(buf.data(), buf.size())) {
            buf.resize(std::char_traits<char>::length(buf.c_str()));
            return buf;
        }
        // ERANGE means the path did not fit: the buffer doubles, say from 4096 to 8192, and getcwd
        // runs again.
        if (errno != ERANGE) return std::nullopt;
        buf.resize(buf.size() * 2);
    }
}

const char* HomeVariable() { return "HOME"; }

char PathSeparator() { return '/'; }

}  // namespace tw::platform
