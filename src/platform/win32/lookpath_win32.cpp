// Program lookup by the Windows rules: the PATHEXT extensions are tried on
// every PATH entry. Our current directory is searched only when PATH names it:
// an implicit search there would let any file in the job's folder stand in
// for a system program.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <vector>

#include "base/text.h"
#include "platform/environment.h"
#include "platform/lookpath.h"
#include "platform/win32/wide.h"

namespace tw::platform {

namespace {

std::vector<std::string> splitList(const std::string& s) {
    // A PATH entry may be quoted to hold a semicolon.
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false;
    for (char c : s) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ';' && !quoted) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

std::vector<std::string> executableExtensions() {
    std::vector<std::string> exts;
    if (auto pathext = Getenv("PATHEXT")) {
        for (auto& e : splitList(AsciiLower(*pathext))) {
            if (e.empty()) continue;
            if (e[0] != '.') e = "." + e;
            exts.push_back(e);
        }
    }
    if (exts.empty()) exts = {".com", ".exe", ".bat", ".cmd"};
    return exts;
}

bool isFile(const std::string& path) {
    auto w = win32::WidenNoNul(path);
    if (!w) return false;
    DWORD attr = GetFileAttributesW(w->c_str());
    return attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY);
}

bool hasExtension(const std::string& path) {
    size_t base = path.find_last_of("\\/:");
    size_t dot = path.rfind('.');
    return dot != std::string::npos && (base == std::string::npos || dot > base);
}

// The name itself when it already carries an extension, then the name with
// each executable extension.
std::optional<std::string> findExecutable(const std::string& file, const std::vector<std::string>& exts) {
    if (hasExtension(file) && isFile(file)) return file;
    for (const auto& e : exts)
        if (isFile(file + e)) return file + e;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> LookPath(const std::string& name) {
    if (name.empty() || name.find('\0') != std::string::npos) return std::nullopt;
    auto exts = executableExtensions();
    if (name.find_first_of("\\/:") != std::string::npos) return findExecutable(name, exts);
    for (auto dir : splitList(Getenv("PATH").value_or(""))) {
        if (dir.empty()) continue;
        char last = dir.back();
        if (last != '\\' && last != '/' && last != ':') dir += '\\';
        if (auto found = findExecutable(dir + name, exts)) return found;
    }
    return std::nullopt;
}

}  // namespace tw::platform
