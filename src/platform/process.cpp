// The host-independent parts of the launcher: program lookup and the texts of
// its messages.
#include "platform/process.h"

#include <cstdio>

#include "base/quote.h"
#include "base/text.h"
#include "platform/environment.h"
#include "platform/lookpath.h"

namespace tw::platform {

namespace {

bool hasPathSeparator(const std::string& name) {
#ifdef _WIN32
    return name.find_first_of("/\\:") != std::string::npos;
#else
    return name.find('/') != std::string::npos;
#endif
}

bool isAbsolute(const std::string& p) {
#ifdef _WIN32
    return (p.size() >= 3 && p[1] == ':' && (p[2] == '\\' || p[2] == '/')) || p.starts_with("\\\\");
#else
    return p.starts_with('/');
#endif
}

}  // namespace

std::string NotFoundText(const std::string& name) {
    return "exec: " + Quote(name) + ": executable file not found in %PATH%";
}

std::string ExitStatusText(uint32_t code) {
    char buf[32];
    // A 32-bit number fits the buffer either way.
    if (code >= 0x10000) (void)std::snprintf(buf, sizeof buf, "0x%x", code);
    else (void)std::snprintf(buf, sizeof buf, "%u", code);
    return std::string("exit status ") + buf;
}

Command NewCommand(const std::string& name, const std::vector<std::string>& args) {
    Command cmd;
    cmd.Name = name;
    cmd.Path = name;
    cmd.Args.reserve(args.size() + 1);
    cmd.Args.push_back(name);
    cmd.Args.insert(cmd.Args.end(), args.begin(), args.end());
    if (name.empty() || !hasPathSeparator(name)) {
        auto found = LookPath(name);
        if (!found) {
            cmd.LookupError = Error(NotFoundText(name));
        } else {
            cmd.Path = *found;
            // A search-path entry such as "." names our directory, not the
            // child's working directory.
            if (!isAbsolute(cmd.Path)) {
                if (auto cwd = Getwd()) cmd.Path = *cwd + "/" + cmd.Path;
            }
        }
    }
    return cmd;
}

}  // namespace tw::platform
