#include "platform/env_reduce.h"

#include <algorithm>
#include <unordered_set>

namespace tw::platform {

namespace {

std::string foldCase(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

std::string_view EnvEntryName(std::string_view entry) {
    size_t eq = entry.find('=', entry.starts_with('=') ? 1 : 0);
    return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

Result<std::vector<std::string>> ReduceEnv(const std::vector<std::string>& env,
                                           const std::optional<std::string>& systemRoot) {
    std::vector<const std::string*> kept;
    std::unordered_set<std::string> seen;
    // Walk backwards so the first sighting of a name is its last entry.
    for (auto it = env.rbegin(); it != env.rend(); ++it) {
        if (it->find('\0') != std::string::npos) return Error(kEnvNulError);
        if (it->empty()) continue;
        if (seen.insert(foldCase(EnvEntryName(*it))).second) kept.push_back(&*it);
    }
    std::vector<std::string> out;
    out.reserve(kept.size() + 1);
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) out.push_back(**it);
    if (systemRoot && !seen.count("systemroot")) out.push_back("SYSTEMROOT=" + *systemRoot);
    return out;
}

}  // namespace tw::platform
