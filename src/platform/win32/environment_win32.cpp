// The environment lives in the process's UTF-16 block; the C runtime's
// narrow copy is neither complete for non-ASCII text nor kept in step, so it
// is never used.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/environment.h"
#include "platform/win32/wide.h"

namespace tw::platform {

using win32::Narrow;
using win32::WidenNoNul;

std::vector<std::string> Environ() {
    std::vector<std::string> out;
    wchar_t* block = GetEnvironmentStringsW();
    if (!block) return out;
    for (const wchar_t* p = block; *p;) {
        std::wstring_view entry(p);
        out.push_back(Narrow(entry));
        p += entry.size() + 1;
    }
    FreeEnvironmentStringsW(block);
    return out;
}

std::optional<std::string> Getenv(const std::string& name) {
    auto wname = WidenNoNul(name);
    if (!wname || wname->empty()) return std::nullopt;
    std::wstring buf(256, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        DWORD n = GetEnvironmentVariableW(wname->c_str(), buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) {
            // An empty value and a missing variable both return 0.
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (n < buf.size()) {
            buf.resize(n);
            return Narrow(buf);
        }
        buf.resize(n);
    }
}

bool Setenv(const std::string& name, const std::string& value) {
    if (name.empty() || name.find('=') != std::string::npos) return false;
    auto wname = WidenNoNul(name);
    auto wvalue = WidenNoNul(value);
    if (!wname || !wvalue) return false;
    return SetEnvironmentVariableW(wname->c_str(), wvalue->c_str()) != 0;
}

std::optional<std::string> Getwd() {
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    if (n == 0) return std::nullopt;
    std::wstring buf(n, L'\0');
    DWORD got = GetCurrentDirectoryW(n, buf.data());
    if (got == 0 || got >= n) return std::nullopt;
    buf.resize(got);
    return Narrow(buf);
}

const char* HomeVariable() { return "USERPROFILE"; }

char PathSeparator() { return '\\'; }

}  // namespace tw::platform
