// The Win32 back ends against the real system calls: text conversion,
// environment, program lookup and the process launcher (with the stand-in
// programs as children).
#include <gtest/gtest.h>

#include "platform/environment.h"
#include "platform/lookpath.h"
#include "platform/process.h"
#include "platform/windows_cmdline.h"
#include "windows/win_support.h"
#include "support/borrowed_writer.h"

namespace tw::wintest {
namespace {

using platform::Command;
using platform::NewCommand;

TEST(Wide, ConvertsBothWaysAndReplacesInvalidText) {
    struct Case {
        std::string utf8;
        std::wstring utf16;
    } roundTrips[] = {
        {"", L""},
        {"plain", L"plain"},
        {"gr\xc3\xbc\xc3\x9f"
         "e \xe2\x82\xac",
         L"gr\u00fc\u00dfe \u20ac"},
        {"\xf0\x9f\x98\x80", L"\xd83d\xde00"},
    };
    for (const auto& c : roundTrips) {
        EXPECT_EQ(Widen(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(Narrow(c.utf16), c.utf8) << c.utf8;
    }
    // Invalid UTF-8 (a stray byte, a cut sequence, an overlong form, an
    // encoded surrogate) and an unpaired surrogate each become U+FFFD.
    EXPECT_EQ(Widen("a\xff"
                    "b"),
              L"a\xfffd"
              L"b");
    EXPECT_EQ(Widen("a\xe2\x82"), L"a\xfffd\xfffd");
    EXPECT_EQ(Widen("\xc0\xaf"), L"\xfffd\xfffd");
    EXPECT_EQ(Widen("\xed\xa0\x80"), L"\xfffd\xfffd\xfffd");
    EXPECT_EQ(Narrow(std::wstring(L"x\xd800y")), "x\xef\xbf\xbdy");
    EXPECT_FALSE(platform::win32::WidenNoNul(std::string("a\0b", 3)));
}

// System error texts read as ours do: "call: text", the text in lower case
// without the system's full stop and line end.
TEST(ErrorText, IsInTheFormOfOurMessages) {
    for (DWORD code : {DWORD{ERROR_ACCESS_DENIED}, DWORD{ERROR_FILE_NOT_FOUND}, DWORD{ERROR_BROKEN_PIPE}}) {
        std::string text = platform::win32::ErrorText(code);
        ASSERT_FALSE(text.empty()) << code;
        EXPECT_FALSE(text[0] >= 'A' && text[0] <= 'Z') << text;
        EXPECT_EQ(std::string(".\r\n ").find(text.back()), std::string::npos) << text;
    }
    EXPECT_EQ(platform::win32::ErrorText(0x2FFFFFFF), "error 805306367");
}

TEST(Environment, SetGetAndListWithNonAsciiText) {
    const std::string value = "w\xc3\xa4rme \xe2\x82\xac \xf0\x9f\x98\x80";
    ScopedEnv cleanup("TW_WIN_ENV", std::nullopt);
    EXPECT_EQ(platform::Getenv("TW_WIN_ENV"), std::nullopt);
    ASSERT_TRUE(platform::Setenv("TW_WIN_ENV", value));
    EXPECT_EQ(platform::Getenv("TW_WIN_ENV"), value);
    // Names are found whatever their case, as Windows compares them.
    EXPECT_EQ(platform::Getenv("tw_win_env"), value);
    auto all = platform::Environ();
    EXPECT_NE(std::find(all.begin(), all.end(), "TW_WIN_ENV=" + value), all.end());

    ASSERT_TRUE(platform::Setenv("TW_WIN_ENV", ""));
    EXPECT_EQ(platform::Getenv("TW_WIN_ENV"), std::string());

    EXPECT_FALSE(platform::Setenv("", "x"));
    EXPECT_FALSE(platform::Setenv("A=B", "x"));
    EXPECT_FALSE(platform::Setenv("TW_WIN_ENV", std::string("a\0b", 3)));
}

TEST(Environment, WorkingDirectoryWithNonAsciiName) {
    TempDir dir;
    wchar_t old[MAX_PATH * 4];
    GetCurrentDirectoryW(MAX_PATH * 4, old);
    ASSERT_TRUE(SetCurrentDirectoryW(dir.path.c_str()));
    auto wd = platform::Getwd();
    SetCurrentDirectoryW(old);
    ASSERT_TRUE(wd);
    EXPECT_EQ(fs::path(Widen(*wd)), dir.path);
}

TEST(LookPath, TriesPathextOnEveryPathEntry) {
    TempDir first, second, elsewhere;
    first.File("tool.exe", "");
    first.File("both.com", "");
    first.File("both.exe", "");
    first.File("plain", "");
    fs::create_directory(first.path / L"folder.exe");
    second.File("script.cmd", "");
    second.File("tool.exe", "");
    elsewhere.File("hidden.exe", "");
    ScopedEnv path("PATH", first.Str() + ";;\"" + second.Str() + "\"");
    ScopedEnv pathext("PATHEXT", ".COM;.EXE;.BAT;.CMD");

    const std::string f = first.Str() + "\\", s = second.Str() + "\\";
    struct Case {
        std::string name;
        std::optional<std::string> found;
    } cases[] = {
        {"tool", f + "tool.exe"},      // first PATH entry wins
        {"tool.exe", f + "tool.exe"},  // a given extension is tried as is
        {"both", f + "both.com"},      // PATHEXT order
        {"script", s + "script.cmd"},  // quoted entry
        {"plain", std::nullopt},       // no executable extension
        {"folder", std::nullopt},      // a folder is no program
        {"missing", std::nullopt},
        {f + "tool", f + "tool.exe"},  // a path is not searched, only completed
        {s + "script.cmd", s + "script.cmd"},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::LookPath(c.name), c.found) << c.name;

    {
        // Without PATHEXT the usual extensions apply.
        ScopedEnv none("PATHEXT", std::nullopt);
        EXPECT_EQ(platform::LookPath("script"), s + "script.cmd");
    }
    {
        // Our current directory is not searched unless PATH names it.
        wchar_t old[MAX_PATH * 4];
        GetCurrentDirectoryW(MAX_PATH * 4, old);
        ASSERT_TRUE(SetCurrentDirectoryW(elsewhere.path.c_str()));
        auto found = platform::LookPath("hidden");
        SetCurrentDirectoryW(old);
        EXPECT_EQ(found, std::nullopt);
    }
}

struct Ran {
    MaybeError err;
    std::string out, errText;
};

Ran run(Command cmd) {
    StringWriter out, err;
    cmd.Stdout = testsupport::Borrowed(out);
    cmd.Stderr = testsupport::Borrowed(err);
    Ran r{platform::Run(cmd), "", ""};
    r.out = out.Str();
    r.errText = err.Str();
    return r;
}

std::string standin(const std::string& name) { return StandinDir() + "\\" + name + ".exe"; }

Record runStandin(Command cmd) {
    Ran r = run(std::move(cmd));
    EXPECT_FALSE(r.err) << r.err->Text();
    auto records = ParseRecords(r.out);
    EXPECT_EQ(records.size(), 1u) << r.out;
    return records.empty() ? Record{} : records[0];
}

TEST(Launcher, ChildReceivesEveryArgumentUnchanged) {
    std::vector<std::string> args = {
        "plain",
        "two words",
        "",
        "\"quoted\"",
        "trailing\\",
        "dir with space\\",
        "a\\\"b",
        "tab\there",
        "\\\\server\\share",
        "line\nbreak",
        "gr\xc3\xbc\xc3\x9f"
        "e",
        "Write-Host \"a b\"",
    };
    std::string program = standin("wsl");
    Record rec = runStandin(NewCommand(program, args));
    std::vector<std::string> want{program};
    want.insert(want.end(), args.begin(), args.end());
    EXPECT_EQ(rec.args, want);
    EXPECT_EQ(rec.cmdline, platform::MakeCmdLine(want));
    // The null device is the child's input.
    EXPECT_EQ(rec.stdinText, "");
}

TEST(Launcher, ProgramFoundThroughPathAndPathext) {
    ScopedEnv path("PATH", StandinDir());
    ScopedEnv pathext("PATHEXT", ".COM;.EXE");
    Command cmd = NewCommand("pwsh", {"-Command", "x"});
    ASSERT_FALSE(cmd.LookupError);
    Record rec = runStandin(cmd);
    // The child sees the name as written, not the path that was found.
    EXPECT_EQ(rec.cmdline, "pwsh -Command x");

    Command missing = NewCommand("tw-no-such-program", {});
    EXPECT_EQ(run(missing).err->Text(), "exec: \"tw-no-such-program\": executable file not found in %PATH%");
}

// What the child holds of the list we passed: Wine adds its own WINE*
// variables to every child and sets SystemDrive and SystemRoot itself, so
// those are left out here.
std::vector<std::string> passedEnv(const Record& rec) {
    std::vector<std::string> out;
    for (const auto& e : rec.env) {
        if (e.starts_with("WINE") || _strnicmp(e.c_str(), "SYSTEMROOT=", 11) == 0 ||
            _strnicmp(e.c_str(), "SYSTEMDRIVE=", 12) == 0)
            continue;
        out.push_back(e);
    }
    return out;
}

TEST(Launcher, EnvironmentListIsReduced) {
    struct Case {
        std::vector<std::string> env;
        std::vector<std::string> want;
    } cases[] = {
        // Last entry of a name wins whatever the case.
        {{"Foo=1", "bar=2", "FOO=3"}, {"bar=2", "FOO=3"}},
        // A per-drive directory entry is named up to its second "=".
        {{"=C:=C:\\work", "=D:=D:\\x", "=C:=C:\\other", "V=\xc3\xa9"}, {"=D:=D:\\x", "=C:=C:\\other", "V=\xc3\xa9"}},
        // Present but empty still replaces our environment.
        {{}, {}},
    };
    ScopedEnv mine("TW_INHERITED", "yes");
    for (const auto& c : cases) {
        Command cmd = NewCommand(standin("wsl"), {});
        cmd.Env = c.env;
        Record rec = runStandin(cmd);
        EXPECT_EQ(passedEnv(rec), c.want);
        EXPECT_TRUE(std::any_of(rec.env.begin(), rec.env.end(),
                                [](const std::string& e) { return _strnicmp(e.c_str(), "SYSTEMROOT=", 11) == 0; }));
    }

    // No list: the child inherits ours.
    Record inherited = runStandin(NewCommand(standin("wsl"), {}));
    EXPECT_EQ(inherited.Getenv("TW_INHERITED"), "yes");

    Command bad = NewCommand(standin("wsl"), {});
    bad.Env = std::vector<std::string>{"A=1", std::string("B=x\0y", 5)};
    EXPECT_EQ(run(bad).err->Text(), "exec: environment variable contains NUL");
}

TEST(Launcher, WorkingDirectory) {
    TempDir dir;
    fs::create_directory(dir.path / L"sub dir");
    wchar_t old[MAX_PATH * 4];
    GetCurrentDirectoryW(MAX_PATH * 4, old);
    ASSERT_TRUE(SetCurrentDirectoryW(dir.path.c_str()));

    Command abs = NewCommand(standin("wsl"), {});
    abs.Dir = dir.Str();
    std::string absCwd = runStandin(abs).cwd;
    Command rel = NewCommand(standin("wsl"), {});
    rel.Dir = "sub dir";
    std::string relCwd = runStandin(rel).cwd;
    Command missing = NewCommand(standin("wsl"), {});
    missing.Dir = "no such dir";
    Ran missingRun = run(missing);
    Command file = NewCommand(standin("wsl"), {});
    dir.File("a file", "");
    file.Dir = "a file";
    Ran fileRun = run(file);

    SetCurrentDirectoryW(old);
    EXPECT_EQ(fs::path(Widen(absCwd)), dir.path);
    EXPECT_EQ(fs::path(Widen(relCwd)), dir.path / L"sub dir");
    ASSERT_TRUE(missingRun.err);
    EXPECT_TRUE(missingRun.err->Text().starts_with("chdir no such dir: ")) << missingRun.err->Text();
    EXPECT_TRUE(missingRun.out.empty());
    ASSERT_TRUE(fileRun.err);
    EXPECT_TRUE(fileRun.err->Text().starts_with("chdir a file: ")) << fileRun.err->Text();
}

TEST(Launcher, ExitCodesAndOutputStreams) {
    struct Case {
        std::string arg;
        std::optional<std::string> err;
    } cases[] = {
        {"exit 0", std::nullopt},
        {"exit 3", "exit status 3"},
        {"exit 65535", "exit status 65535"},
        {"exit 70000", "exit status 0x11170"},
    };
    for (const auto& c : cases) {
        Ran r = run(NewCommand(standin("wsl"), {c.arg}));
        EXPECT_EQ(r.err ? std::optional(r.err->Text()) : std::nullopt, c.err) << c.arg;
        EXPECT_FALSE(ParseRecords(r.out).empty()) << c.arg;
    }

    Ran both = run(NewCommand("cmd", {"/c", "echo to-out& echo to-err>&2"}));
    ASSERT_FALSE(both.err) << both.err->Text();
    EXPECT_EQ(both.out, "to-out\r\n");
    EXPECT_EQ(both.errText, "to-err\r\n");

    // Without writers both streams go to the null device.
    Command quiet = NewCommand("cmd", {"/c", "echo dropped& echo dropped 1>&2"});
    EXPECT_FALSE(platform::Run(quiet));

    // Large output is copied whole.
    Ran big = run(NewCommand("cmd", {"/c", "for /l %i in (1,1,3000) do @echo line %i"}));
    ASSERT_FALSE(big.err);
    EXPECT_TRUE(big.out.starts_with("line 1\r\nline 2\r\n"));
    EXPECT_TRUE(big.out.ends_with("line 2999\r\nline 3000\r\n"));
}

TEST(Launcher, WhatTheChildStartsIsInAJobThatOutlivesTheEntry) {
    // A clean-up command is left out of one: our end must not cut it short.
    for (bool cleanup : {false, true}) {
        TempDir dir;
        const std::string pidFile = dir.Str() + "\\tree.pid";
        Command cmd = NewCommand(standin("wsl"), {"--tw-tree", pidFile, "leave"});
        cmd.Cleanup = cleanup;
        Ran r = run(cmd);
        ASSERT_FALSE(r.err) << r.err->Text();
        DWORD pid = static_cast<DWORD>(std::stoul(ReadWholeFile(Widen(pidFile))));
        HANDLE left = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION, FALSE, pid);
        ASSERT_TRUE(left) << GetLastError();
        // The entry is over; what it started in the background runs on.
        EXPECT_EQ(WaitForSingleObject(left, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << cleanup;
        BOOL inJob = FALSE, weAreInOne = FALSE;
        ASSERT_TRUE(IsProcessInJob(left, nullptr, &inJob));
        ASSERT_TRUE(IsProcessInJob(GetCurrentProcess(), nullptr, &weAreInOne));
        if (!weAreInOne) {
            EXPECT_EQ(inJob != FALSE, !cleanup) << cleanup;
        }
        TerminateProcess(left, 1);
        CloseHandle(left);
    }
}

TEST(Launcher, OutputHeldByABackgroundProcessIsCopiedForAGraceOnly) {
    TempDir dir;
    const std::string pidFile = dir.Str() + "\\tree.pid";
    Ran r = run(NewCommand(standin("wsl"), {"--tw-tree", pidFile, "hold"}));
    ASSERT_FALSE(r.err) << r.err->Text();
    EXPECT_EQ(r.out, "started\n");
    DWORD pid = static_cast<DWORD>(std::stoul(ReadWholeFile(Widen(pidFile))));
    HANDLE left = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
    ASSERT_TRUE(left) << GetLastError();
    // The run did not wait for the process that holds its output to end.
    EXPECT_EQ(WaitForSingleObject(left, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    TerminateProcess(left, 1);
    CloseHandle(left);
}

}  // namespace
}  // namespace tw::wintest
