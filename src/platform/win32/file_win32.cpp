#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>

#include "base/text.h"
#include "platform/file.h"
#include "platform/win32/wide.h"

namespace tw::platform {

namespace {

// Names taken by someone else in a row before we give up.
constexpr unsigned kNameAttempts = 100;

Error callError(const char* call, DWORD code) {
    return Error(std::string(call) + ": " + LowerFirstLetter(win32::ErrorText(code)));
}

// A name beside path that no other writer picks at the same moment: our
// process and a counter reading, changed on every attempt.
std::wstring temporaryName(const std::wstring& path, unsigned attempt) {
    size_t base = path.find_last_of(L"\\/:");
    base = base == std::wstring::npos ? 0 : base + 1;
    LARGE_INTEGER ticks{};
    if (!QueryPerformanceCounter(&ticks)) ticks.QuadPart = 0;
    wchar_t suffix[48];
    std::swprintf(suffix, sizeof suffix / sizeof suffix[0], L".%lu.%llx", GetCurrentProcessId(),
                  static_cast<unsigned long long>(ticks.QuadPart) + attempt);
    return path.substr(0, base) + L"." + path.substr(base) + suffix;
}

MaybeError writeAll(HANDLE file, std::string_view data) {
    while (!data.empty()) {
        DWORD chunk = data.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(data.size());
        DWORD written = 0;
        if (!WriteFile(file, data.data(), chunk, &written, nullptr)) return callError("WriteFile", GetLastError());
        data.remove_prefix(written);
    }
    return std::nullopt;
}

}  // namespace

MaybeError WriteFileAtomically(const std::string& path, std::string_view data) {
    auto wide = win32::WidenNoNul(path);
    if (!wide) return callError("CreateFileW", ERROR_INVALID_NAME);
    std::wstring temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (unsigned attempt = 0; file == INVALID_HANDLE_VALUE; ++attempt) {
        temp = temporaryName(*wide, attempt);
        // CREATE_NEW: whatever already sits at the name is never opened. No
        // security attributes: the folder's defaults, as for any new file,
        // and a handle no child inherits.
        file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) break;
        DWORD code = GetLastError();
        if ((code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) || attempt + 1 == kNameAttempts)
            return callError("CreateFileW", code);
    }
    MaybeError err = writeAll(file, data);
    if (!CloseHandle(file) && !err) err = callError("CloseHandle", GetLastError());
    // The move replaces the name itself: a link there is not followed.
    if (!err && !MoveFileExW(temp.c_str(), wide->c_str(), MOVEFILE_REPLACE_EXISTING))
        err = callError("MoveFileExW", GetLastError());
    if (err && !DeleteFileW(temp.c_str())) {
        DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND)
            err = Error(err->Text() + " (DeleteFileW " + win32::Narrow(temp) + ": " +
                        LowerFirstLetter(win32::ErrorText(code)) + ")");
    }
    return err;
}

}  // namespace tw::platform
