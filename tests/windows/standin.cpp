// Stands in for wsl, pwsh, powershell and docker: writes how it was started
// to its standard output, one "key=value" line per fact, with backslash,
// carriage return and line feed escaped so every value stays on its line:
//   cmdline=  the command line as received
//   arg=      each argument as the system splits the command line
//   cwd=      the working directory
//   stdin=    what standard input held, when it is the null device
//   env=      each environment entry, in block order
// A last argument "exit N" makes it end with exit code N.
//
// Started as `NAME --tw-tree FILE [leave|hold]` it prints nothing and stands for
// a process that starts another: it starts a copy of itself that sleeps,
// writes that copy's process id to FILE, and sleeps too, or ends at once
// with "leave". With "hold" the copy keeps our standard output open, as a
// server started in the background does, and we write "started" and end.
// Both ignore Ctrl+C and Ctrl+Break, as a program that traps them does;
// their sleep ends after a few minutes, should nothing end them.
//
// Started as `NAME --tw-flood` it writes 64 MiB to its standard output, or
// until a write fails, ignoring Ctrl+C and Ctrl+Break.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <string>

namespace {

std::string utf8(const wchar_t* s, size_t n) {
    if (n == 0) return {};
    int len = WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(len), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(n), out.data(), len, nullptr, nullptr);
    return out;
}
std::string utf8(const wchar_t* s) { return utf8(s, std::wcslen(s)); }

std::string out;

void line(const char* key, const std::string& value) {
    out += key;
    out += '=';
    for (char c : value) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    out += '\n';
}

std::string stdinText() {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE) return "<none>";
    DWORD mode;
    // Only the null device is read: anything else could block the test.
    if (GetFileType(in) != FILE_TYPE_CHAR || GetConsoleMode(in, &mode)) return "<not null>";
    char buf[256];
    DWORD n = 0;
    std::string text;
    while (ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0 && text.size() < 1024) text.append(buf, n);
    return text;
}

constexpr DWORD kTreeSleepMs = 300 * 1000;

BOOL WINAPI ignoreControl(DWORD type) { return type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT; }

enum class Then { Sleep, Leave, Hold };

int tree(const wchar_t* file, Then then) {
    SetConsoleCtrlHandler(ignoreControl, TRUE);
    wchar_t self[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
    if (n == 0 || n >= MAX_PATH * 4) return 70;
    std::wstring commandLine = L"\"" + std::wstring(self, n) + L"\" --tw-sleep";
    // Without standard handles, unless it is to hold our output: what is
    // left running holds no pipe of the caller.
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    HANDLE held = nullptr;
    if (then == Then::Hold) {
        if (!DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_OUTPUT_HANDLE), GetCurrentProcess(), &held, 0, TRUE,
                             DUPLICATE_SAME_ACCESS))
            return 74;
        si.hStdOutput = held;
    }
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(self, commandLine.data(), nullptr, nullptr, held != nullptr, 0, nullptr, nullptr, &si, &pi))
        return 71;
    if (held) CloseHandle(held);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // Renamed into place: a reader never sees half a number.
    std::string pid = std::to_string(pi.dwProcessId);
    std::wstring part = std::wstring(file) + L".part";
    HANDLE f = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return 72;
    DWORD written = 0;
    BOOL ok = WriteFile(f, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
    CloseHandle(f);
    if (!ok || !MoveFileExW(part.c_str(), file, MOVEFILE_REPLACE_EXISTING)) return 73;
    if (then == Then::Sleep) Sleep(kTreeSleepMs);
    if (then == Then::Hold) {
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "started\n", 8, &written, nullptr);
    }
    return 0;
}

int flood() {
    SetConsoleCtrlHandler(ignoreControl, TRUE);
    static char block[64 * 1024];
    for (char& c : block) c = 'x';
    DWORD n = 0;
    for (int i = 0; i < 1024; ++i)
        if (!WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), block, sizeof block, &n, nullptr)) return 1;
    return 0;
}

}  // namespace

int wmain() {
    const wchar_t* cmdline = GetCommandLineW();
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(cmdline, &argc);
    if (argc >= 3 && std::wcscmp(argv[1], L"--tw-tree") == 0) {
        Then then = Then::Sleep;
        if (argc >= 4 && std::wcscmp(argv[3], L"leave") == 0) then = Then::Leave;
        if (argc >= 4 && std::wcscmp(argv[3], L"hold") == 0) then = Then::Hold;
        return tree(argv[2], then);
    }
    if (argc >= 2 && std::wcscmp(argv[1], L"--tw-flood") == 0) return flood();
    if (argc >= 2 && std::wcscmp(argv[1], L"--tw-sleep") == 0) {
        SetConsoleCtrlHandler(ignoreControl, TRUE);
        Sleep(kTreeSleepMs);
        return 0;
    }
    line("cmdline", utf8(cmdline));
    for (int i = 0; i < argc; ++i) line("arg", utf8(argv[i]));

    wchar_t cwd[MAX_PATH * 4];
    DWORD n = GetCurrentDirectoryW(MAX_PATH * 4, cwd);
    line("cwd", utf8(cwd, n));
    line("stdin", stdinText());

    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* p = block; *p; p += std::wcslen(p) + 1) line("env", utf8(p));
    FreeEnvironmentStringsW(block);

    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);

    int code = 0;
    if (argc > 1 && std::wcsncmp(argv[argc - 1], L"exit ", 5) == 0) code = _wtoi(argv[argc - 1] + 5);
    return code;
}
