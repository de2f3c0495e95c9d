#include "engine/output.h"

#include <cstring>

namespace tw::engine {

jobOutputCorrector::jobOutputCorrector(const model::Job& j, Writer& target, WhenLost lost)
    : outputTarget(target), bash_(j.Shell && j.Shell->Type == "bash"), lost_(lost) {}

std::pair<size_t, MaybeError> jobOutputCorrector::Write(std::string_view data) {
    if (!bash_) {
        auto [n, err] = outputTarget.Write(data);
        return {data.size(), result(std::move(err))};
    }
    // Output seen from a console expects CR LF; an existing CR before LF is kept,
    // so CR LF becomes CR CR LF.
    std::string converted;
    converted.reserve(data.size() + data.size() / 16 + 16);
    const char* p = data.data();
    const char* end = p + data.size();
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        if (!nl) {
            converted.append(p, end);
            break;
        }
        converted.append(p, nl);
        converted.append("\r\n", 2);
        p = nl + 1;
    }
    auto [n, err] = outputTarget.Write(converted);
    return {data.size(), result(std::move(err))};
}

}  // namespace tw::engine
