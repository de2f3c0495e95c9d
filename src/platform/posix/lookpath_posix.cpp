#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/environment.h"
#include "platform/lookpath.h"

namespace tw::platform {

namespace {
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
    std::string path = Getenv("PATH").value_or("");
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
