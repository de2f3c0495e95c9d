#pragma once
// Helpers of the Windows tests: temporary folders, environment changes that
// are undone, runs of tarnwick.exe with captured streams, and the records
// the stand-in programs print.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/wide.h"
#include "platform/windows_cmdline.h"

namespace tw::wintest {

namespace fs = std::filesystem;
using platform::win32::Narrow;
using platform::win32::Widen;

inline std::string WinPath(std::string p) {
    for (char& c : p)
        if (c == '/') c = '\\';
    return p;
}

inline std::string StandinDir() { return WinPath(TW_STANDIN_DIR); }
inline std::string TarnwickExe() { return WinPath(TW_TARNWICK_EXE); }

// A fresh folder under the temporary folder, removed afterwards. The name
// holds a space and a non-ASCII letter, as user folders often do.
struct TempDir {
    fs::path path;
    TempDir() {
        static int counter = 0;
        path = fs::temp_directory_path() / fs::path(Widen("tw win \xc3\xa9 " + std::to_string(GetCurrentProcessId()) +
                                                          "-" + std::to_string(++counter)));
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string Str() const { return Narrow(path.wstring()); }
    std::string File(const std::string& name, const std::string& content) const {
        fs::path p = path / fs::path(Widen(name));
        std::ofstream(p, std::ios::binary) << content;
        return Narrow(p.wstring());
    }
};

// Sets (or with nullopt removes) a variable of this process; undone at the end.
class ScopedEnv {
public:
    ScopedEnv(const std::string& name, const std::optional<std::string>& value) : name_(Widen(name)) {
        wchar_t buf[32768];
        DWORD n = GetEnvironmentVariableW(name_.c_str(), buf, 32768);
        if (n > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND) old_ = std::wstring(buf, n);
        SetEnvironmentVariableW(name_.c_str(), value ? Widen(*value).c_str() : nullptr);
    }
    ~ScopedEnv() { SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }

private:
    std::wstring name_;
    std::optional<std::wstring> old_;
};

struct RunResult {
    DWORD code = 0xFFFFFFFF;
    std::string out, err;
};

inline std::string ReadWholeFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// A started tarnwick.exe: its process and thread, and where its streams go.
struct Started {
    PROCESS_INFORMATION pi{};
    fs::path outPath, errPath;
    bool ok = false;
    ~Started() {
        if (pi.hProcess) CloseHandle(pi.hProcess);
        if (pi.hThread) CloseHandle(pi.hThread);
    }
};

// Starts tarnwick.exe in dir with the given words and creation flags; input
// is its standard input, then end of input. Streams go through files, so
// nothing here can block on a full pipe, unless the caller gives a handle
// (inheritable) for standard output instead.
inline void StartTarnwick(Started& s, const TempDir& dir, const std::vector<std::string>& words,
                          const std::string& input = "", DWORD flags = 0, HANDLE stdoutHandle = nullptr) {
    std::vector<std::string> argv{TarnwickExe()};
    argv.insert(argv.end(), words.begin(), words.end());
    std::string cmdline = platform::MakeCmdLine(argv);
    fs::path inPath = dir.path / L".stdin";
    s.outPath = dir.path / L".stdout";
    s.errPath = dir.path / L".stderr";
    std::ofstream(inPath, std::ios::binary) << input;

    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    auto open = [&](const fs::path& p, bool write) {
        return CreateFileW(p.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                           write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE in = open(inPath, false), out = open(s.outPath, true), err = open(s.errPath, true);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = stdoutHandle ? stdoutHandle : out;
    si.hStdError = err;
    std::wstring wcmd = Widen(cmdline);
    s.ok = CreateProcessW(nullptr, wcmd.data(), nullptr, nullptr, TRUE, flags, nullptr, dir.path.c_str(), &si, &s.pi);
    if (!s.ok) ADD_FAILURE() << "cannot start " << cmdline << ": " << GetLastError();
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
}

// Waits for a started tarnwick.exe to end and reads what it wrote.
inline RunResult WaitTarnwick(Started& s) {
    RunResult r;
    if (s.ok) {
        WaitForSingleObject(s.pi.hProcess, INFINITE);
        GetExitCodeProcess(s.pi.hProcess, &r.code);
    }
    r.out = ReadWholeFile(s.outPath);
    r.err = ReadWholeFile(s.errPath);
    return r;
}

// Runs tarnwick.exe in dir with the given words, as StartTarnwick, to its end.
inline RunResult RunTarnwick(const TempDir& dir, const std::vector<std::string>& words, const std::string& input = "") {
    Started s;
    StartTarnwick(s, dir, words, input);
    return WaitTarnwick(s);
}

// One start of a stand-in, from its printed record.
struct Record {
    std::string cmdline, cwd, stdinText;
    std::vector<std::string> args, env;
    std::optional<std::string> Getenv(const std::string& name) const {
        for (const auto& e : env)
            if (e.size() > name.size() && e[name.size()] == '=' && e.compare(0, name.size(), name) == 0)
                return e.substr(name.size() + 1);
        return std::nullopt;
    }
};

// Every record in out (a stand-in's record starts at its "cmdline=" line).
// Carriage returns before line feeds are dropped: bash jobs' output has them.
inline std::vector<Record> ParseRecords(const std::string& out) {
    std::vector<Record> records;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        std::string ln = out.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? out.size() : end + 1;
        if (!ln.empty() && ln.back() == '\r') ln.pop_back();
        size_t eq = ln.find('=');
        if (eq == std::string::npos) continue;
        std::string key = ln.substr(0, eq), raw = ln.substr(eq + 1), value;
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\\' && i + 1 < raw.size()) {
                char c = raw[++i];
                value += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
            } else {
                value += raw[i];
            }
        }
        if (key == "cmdline") {
            records.emplace_back();
            records.back().cmdline = value;
        } else if (records.empty()) {
            continue;
        } else if (key == "arg") {
            records.back().args.push_back(value);
        } else if (key == "cwd") {
            records.back().cwd = value;
        } else if (key == "stdin") {
            records.back().stdinText = value;
        } else if (key == "env") {
            records.back().env.push_back(value);
        }
    }
    return records;
}

}  // namespace tw::wintest
