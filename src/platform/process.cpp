// The host-independent parts of the launcher: program lookup and the texts of
// its messages.
#include "platform/process.h"

#include <cstdio>

#include "base/utf8.h"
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

// Invisible or control characters that a quoted name shows as escapes.
bool isInvisible(char32_t cp) {
    return (cp >= 0x80 && cp <= 0xA0) || cp == 0xAD || (cp >= 0x2000 && cp <= 0x200F) ||
           (cp >= 0x2028 && cp <= 0x202F) || (cp >= 0x205F && cp <= 0x206F) || cp == 0x3000 ||
           cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB);
}

}  // namespace

bool HoldsNul(const Command& cmd) {
    auto nul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
    if (nul(cmd.Path) || nul(cmd.Dir)) return true;
    for (const auto& a : cmd.Args)
        if (nul(a)) return true;
    if (cmd.Env)
        for (const auto& e : *cmd.Env)
            if (nul(e)) return true;
    return false;
}

std::string QuoteName(const std::string& s) {
    std::string out = "\"";
    char buf[16];
    for (size_t i = 0; i < s.size();) {
        char c = s[i];
        switch (c) {
            case '"': out += "\\\""; ++i; continue;
            case '\\': out += "\\\\"; ++i; continue;
            case '\a': out += "\\a"; ++i; continue;
            case '\b': out += "\\b"; ++i; continue;
            case '\f': out += "\\f"; ++i; continue;
            case '\n': out += "\\n"; ++i; continue;
            case '\r': out += "\\r"; ++i; continue;
            case '\t': out += "\\t"; ++i; continue;
            case '\v': out += "\\v"; ++i; continue;
            default: break;
        }
        char32_t cp = 0;
        size_t len = DecodeUtf8(s, i, cp);
        if (len == 0 || cp < 0x20 || cp == 0x7F) {
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(c));
            out += buf;
            ++i;
        } else if (isInvisible(cp)) {
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
            out += buf;
            i += len;
        } else {
            out.append(s, i, len);
            i += len;
        }
    }
    out += '"';
    return out;
}

std::string NotFoundText(const std::string& name) {
    return "exec: " + QuoteName(name) + ": executable file not found in %PATH%";
}

std::string ExitStatusText(uint32_t code) {
    char buf[32];
    if (code >= 0x10000)
        std::snprintf(buf, sizeof buf, "0x%x", code);
    else
        std::snprintf(buf, sizeof buf, "%u", code);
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
