#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/environment.h"
#include "platform/lookpath.h"

namespace tw::platform {

namespace {

// What the C library's exec functions search when PATH is unset. An unset PATH
// is not an empty one: read as one empty entry it would run a program from
// the current folder (an `sh` planted there) in place of the system's.
constexpr std::string_view kDefaultPath = "/bin:/usr/bin";

bool isExecutableFile(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) return false;
    return ::access(path.c_str(), X_OK) == 0;
}
}  // namespace

std::optional<std::string> LookPath(const std::string& name) {
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string::npos) {
        if (isExecutableFile(name)) return name;
        return std::nullopt;
    }
    // A PATH that is set keeps POSIX's reading: an empty entry, and a PATH
    // set to the empty string, name the current directory.
    std::string path = Getenv("PATH").value_or(std::string(kDefaultPath));
    // A directory listed twice (profiles that prepend to PATH often repeat
    // one) is looked at once: the search runs before every start.
    std::vector<std::string_view> tried;
    size_t start = 0;
    for (;;) {
        size_t colon = path.find(':', start);
        std::string_view dir =
            std::string_view(path).substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (dir.empty()) dir = ".";
        if (std::find(tried.begin(), tried.end(), dir) == tried.end()) {
            tried.push_back(dir);
            std::string candidate;
            candidate.reserve(dir.size() + 1 + name.size());
            candidate.append(dir).append("/").append(name);
            if (isExecutableFile(candidate)) return candidate;
        }
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return std::nullopt;
}

}  // namespace tw::platform
