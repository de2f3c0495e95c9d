/*
 * Reduces an environment to one entry per variable name, ignoring ASCII case, with the last entry
 * winning. KeptEnvEntries picks the survivors as pointers into the caller's vector, which must
 * outlive them unchanged; WithSystemRoot copies them and may add SYSTEMROOT. ReduceEnv runs both
 * and passes on the error for an entry holding a NUL.
 */
#include "platform/env_reduce.h"

#include <algorithm>
#include <cstdint>

#include "base/text.h"

namespace tw::platform {

namespace {

// Names are compared ignoring ASCII case.
struct FoldedEqual {
    bool operator()(std::string_view a, std::string_view b) const {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
        return true;
    }
};

}  // namespace

std::string_view EnvEntryName(std::string_view entry) {
    // A leading '=' is part of the name, so "=C:=C:\dir" is named "=C:". An entry without a
    // separator is all name.
    size_t eq = entry.find('=', entry.starts_with('=') ? 1 : 0);
    return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

Result<std::vector<const std::string*>> KeptEnvEntries(const std::vector<std::string>& env) {
    // Sorted by name, the last entry of each name is the last of its run;
    // sorting indices costs no allocation per entry, and this runs before
    // every start.
    std::vector<uint32_t> order;
    order.reserve(env.size());
    for (size_t i = 0; i < env.size(); ++i) {
        if (tw::HoldsNul(env[i])) return Error(kEnvNulError);
        if (!env[i].empty()) order.push_back(static_cast<uint32_t>(i));
    }
    auto before = [&env](uint32_t a, uint32_t b) {
        std::string_view x = EnvEntryName(env[a]), y = EnvEntryName(env[b]);
        size_t n = std::min(x.size(), y.size());
        for (size_t i = 0; i < n; ++i) {
            char cx = AsciiLower(x[i]), cy = AsciiLower(y[i]);
            if (cx != cy) return cx < cy;
        }
        return x.size() < y.size();
    };
    // Must be stable: equal names have to stay in input order for the last of a run to be the
    // latest.
    std::stable_sort(order.begin(), order.end(), before);
    std::vector<uint32_t> last;
    last.reserve(order.size());
    // Within a run before is false between neighbours, so only its end is taken. PATH=a, TEMP=t,
    // Path=b sort to indices 0, 2, 1, and 2 and 1 are kept.
    for (size_t i = 0; i < order.size(); ++i)
        if (i + 1 == order.size() || before(order[i], order[i + 1])) last.push_back(order[i]);
    // Back to input order: the example yields TEMP=t, then Path=b.
    std::sort(last.begin(), last.end());
    std::vector<const std::string*> kept;
    kept.reserve(last.size());
    for (uint32_t i : last) kept.push_back(&env[i]);
    return kept;
}

Result<std::vector<std::string>> ReduceEnv(const std::vector<std::string>& env,
                                           const std::optional<std::string>& systemRoot) {
    auto kept = KeptEnvEntries(env);
    if (!kept) return kept.error();
    return WithSystemRoot(*kept, systemRoot);
}

std::vector<std::string> WithSystemRoot(const std::vector<const std::string*>& kept,
                                        const std::optional<std::string>& systemRoot) {
    std::vector<std::string> out;
    out.reserve(kept.size() + 1);
    bool hasSystemRoot = false;
    for (const std::string* e : kept) {
        out.push_back(*e);
        hasSystemRoot = hasSystemRoot || FoldedEqual()(EnvEntryName(*e), "systemroot");
    }
    // An entry of that name in any case, even with an empty value, prevents the addition.
    if (systemRoot && !hasSystemRoot) out.push_back("SYSTEMROOT=" + *systemRoot);
    return out;
}

}  // namespace tw::platform
