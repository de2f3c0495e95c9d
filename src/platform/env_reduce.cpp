#include "platform/env_reduce.h"

#include <algorithm>
#include <unordered_set>

namespace tw::platform {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Names compared ignoring ASCII case, without a folded copy of each: this
// runs before every start.
struct FoldedHash {
    size_t operator()(std::string_view s) const {
        size_t h = 14695981039346656037ULL;
        for (char c : s) h = (h ^ static_cast<unsigned char>(lower(c))) * 1099511628211ULL;
        return h;
    }
};

struct FoldedEqual {
    bool operator()(std::string_view a, std::string_view b) const {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (lower(a[i]) != lower(b[i])) return false;
        return true;
    }
};

}  // namespace

std::string_view EnvEntryName(std::string_view entry) {
    size_t eq = entry.find('=', entry.starts_with('=') ? 1 : 0);
    return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

Result<std::vector<const std::string*>> KeptEnvEntries(const std::vector<std::string>& env) {
    std::vector<const std::string*> kept;
    kept.reserve(env.size());
    std::unordered_set<std::string_view, FoldedHash, FoldedEqual> seen;
    seen.reserve(env.size());
    // Walk backwards so the first sighting of a name is its last entry.
    for (auto it = env.rbegin(); it != env.rend(); ++it) {
        if (it->find('\0') != std::string::npos) return Error(kEnvNulError);
        if (it->empty()) continue;
        if (seen.insert(EnvEntryName(*it)).second) kept.push_back(&*it);
    }
    std::reverse(kept.begin(), kept.end());
    return kept;
}

Result<std::vector<std::string>> ReduceEnv(const std::vector<std::string>& env,
                                           const std::optional<std::string>& systemRoot) {
    auto kept = KeptEnvEntries(env);
    if (!kept) return kept.error();
    std::vector<std::string> out;
    out.reserve(kept->size() + 1);
    bool hasSystemRoot = false;
    for (const std::string* e : *kept) {
        out.push_back(*e);
        hasSystemRoot = hasSystemRoot || FoldedEqual()(EnvEntryName(*e), "systemroot");
    }
    if (systemRoot && !hasSystemRoot) out.push_back("SYSTEMROOT=" + *systemRoot);
    return out;
}

}  // namespace tw::platform
