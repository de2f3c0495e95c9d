/*
 * Quotes single arguments and joins them into one command line, copying an argument as it is when
 * a first pass finds nothing to escape.
 */
#include "platform/windows_cmdline.h"

namespace tw::platform {

std::string EscapeArg(std::string_view arg) {
    if (arg.empty()) return "\"\"";
    bool special = false;  // a quote or backslash needs the careful path
    bool space = false;
    for (char c : arg) {
        if (c == '"' || c == '\\') special = true;
        if (c == ' ' || c == '\t') space = true;
    }
    if (!special && !space) return std::string(arg);
    std::string out;
    out.reserve(arg.size() + 8);
    if (space) out.push_back('"');
    // Without special characters space must be true here, so the opening quote is already written.
    if (!special) {
        out.append(arg);
        out.push_back('"');
        return out;
    }
    size_t slashes = 0;  // backslashes seen right before the current char
    for (char c : arg) {
        if (c == '\\') {
            ++slashes;
        } else if (c == '"') {
            // The run is already in out: one backslash before a quote gets two more, making three
            // and the quote.
            out.append(slashes + 1, '\\');
            slashes = 0;
        } else {
            slashes = 0;
        }
        out.push_back(c);
    }
    if (space) {
        out.append(slashes, '\\');
        out.push_back('"');
    }
    return out;
}

std::string MakeCmdLine(const std::vector<std::string>& args) {
    std::string line;
    for (const auto& a : args) {
        // An empty first argument still yields two quotes, so line is empty only before the first
        // one.
        if (!line.empty()) line.push_back(' ');
        line += EscapeArg(a);
    }
    return line;
}

}  // namespace tw::platform
