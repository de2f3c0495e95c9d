#pragma once
// What a child's environment becomes when the caller hands a list: Windows
// compares variable names without regard to case, so one name may appear
// only once. Kept on every host so both behave alike.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tw::platform {

inline constexpr const char* kEnvNulError = "exec: environment variable contains NUL";

// The name of a "name=value" entry. An entry that begins with "=" (the
// per-drive directories, "=C:=C:\work") is named up to its second "=".
// An entry without "=" is all name.
std::string_view EnvEntryName(std::string_view entry);

// Keeps the last entry of every name (names compared ignoring ASCII case), in
// the order those entries had, and drops empty entries. An entry holding a
// NUL character fails the whole list. When systemRoot is given (Windows) and
// no SYSTEMROOT entry is left, "SYSTEMROOT=" + *systemRoot is appended.
Result<std::vector<std::string>> ReduceEnv(const std::vector<std::string>& env,
                                           const std::optional<std::string>& systemRoot);

// The entries ReduceEnv keeps (without SYSTEMROOT), as pointers into env, for
// a caller that only needs to read them.
Result<std::vector<const std::string*>> KeptEnvEntries(const std::vector<std::string>& env);

// The kept entries as a list of their own, with SYSTEMROOT added as ReduceEnv does.
std::vector<std::string> WithSystemRoot(const std::vector<const std::string*>& kept,
                                        const std::optional<std::string>& systemRoot);

}  // namespace tw::platform
