// tarnwick.exe as a Windows user runs it: job files whose boot commands are
// Windows programs (the system's cmd.exe, and stand-ins for wsl, powershell
// and docker that print how they were started).
#include <gtest/gtest.h>

#include <regex>

#include "platform/windows_cmdline.h"
#include "windows/win_support.h"

namespace tw::wintest {
namespace {

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

// Every test finds the stand-ins first on the search path.
class TarnwickExe : public ::testing::Test {
protected:
    TarnwickExe() : path_("PATH", StandinDir() + ";" + systemDirs()), pathext_("PATHEXT", ".COM;.EXE;.BAT;.CMD") {}

    static std::string systemDirs() {
        wchar_t sys[MAX_PATH], win[MAX_PATH];
        GetSystemDirectoryW(sys, MAX_PATH);
        GetWindowsDirectoryW(win, MAX_PATH);
        return Narrow(sys) + ";" + Narrow(win);
    }

    RunResult run(const std::string& jobFile, const std::vector<std::string>& words, const std::string& input = "") {
        dir.File("tarnwick.yml", jobFile);
        return RunTarnwick(dir, words, input);
    }

    TempDir dir;

private:
    ScopedEnv path_;
    ScopedEnv pathext_;
};

TEST_F(TarnwickExe, VersionAndCmdEntry) {
    RunResult version = RunTarnwick(dir, {"version"});
    EXPECT_EQ(version.code, 0u) << version.out << version.err;
    EXPECT_FALSE(version.out.empty());

    RunResult r =
        run("hello:\n"
            "  shell: {type: custom, bootCommand: [cmd, /c]}\n"
            "  script:\n"
            "    - echo hello from cmd\n",
            {"hello"});
    EXPECT_EQ(r.code, 0u) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "hello from cmd\r\n")) << r.out;
    // Our own output keeps its colour sequences, byte for byte.
    EXPECT_TRUE(contains(r.out, "\x1b[32m\x1b[1m[hello] ")) << r.out;
}

TEST_F(TarnwickExe, VersionNamesTheZoneShortly) {
    // Without TZ the C library names the system's zone in full ("Greenwich
    // Standard Time"); with it, by the name TZ gives, of which Wine's C
    // library keeps two letters.
    struct Case {
        std::optional<std::string> tz;
        std::string zone;  // a pattern
    } cases[] = {
        {std::nullopt, "[A-Za-z]{1,6}|[+-][0-9]{4}"},
        {"XYZ-2", "XYZ?"},
    };
    const std::string colour = "(?:\x1b\\[[0-9;]*m)*";
    for (const auto& c : cases) {
        ScopedEnv tz("TZ", c.tz);
        RunResult r = RunTarnwick(dir, {"version"});
        EXPECT_EQ(r.code, 0u) << r.out << r.err;
        std::regex line("Compiled at " + colour + "[A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9:]{8} (" +
                        c.zone + ")" + colour + " with ");
        EXPECT_TRUE(std::regex_search(r.out, line)) << c.tz.value_or("no TZ") << ": " << r.out;
    }
}

TEST_F(TarnwickExe, CommandWordsKeepNonAsciiLetters) {
    RunResult r =
        run("gr\xc3\xbc\xc3\x9f"
            "e:\n"
            "  shell: {type: custom, bootCommand: [cmd, /c]}\n"
            "  script: [echo greeted]\n",
            {"gr\xc3\xbc\xc3\x9f"
             "e"});
    EXPECT_EQ(r.code, 0u) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "greeted\r\n")) << r.out;
}

TEST_F(TarnwickExe, BashEntriesReachWslAsOneArgument) {
    const std::vector<std::string> entries = {
        "echo \"a b\"", "C:\\path with space\\", "x\\\"y", "tab\there", "caf\xc3\xa9", "two\nlines",
    };
    RunResult r =
        run("awkward:\n"
            "  shell: {type: bash}\n"
            "  script:\n"
            "    - 'echo \"a b\"'\n"
            "    - 'C:\\path with space\\'\n"
            "    - 'x\\\"y'\n"
            "    - \"tab\\there\"\n"
            "    - 'caf\xc3\xa9'\n"
            "    - \"two\\nlines\"\n",
            {"awkward"});
    EXPECT_EQ(r.code, 0u) << r.out << r.err;
    auto records = ParseRecords(r.out);
    ASSERT_EQ(records.size(), entries.size()) << r.out;
    for (size_t i = 0; i < entries.size(); ++i) {
        std::vector<std::string> want{"wsl", "--exec", "bash", "-c", entries[i]};
        EXPECT_EQ(records[i].args, want) << i;
        EXPECT_EQ(records[i].cmdline, platform::MakeCmdLine(want)) << i;
        EXPECT_EQ(records[i].stdinText, "");
    }
}

TEST_F(TarnwickExe, PowershellFoundThroughPathext) {
    RunResult r =
        run("ps:\n"
            "  shell: {type: powershell}\n"
            "  script:\n"
            "    - 'Write-Host \"a b\"'\n",
            {"ps"});
    EXPECT_EQ(r.code, 0u) << r.out << r.err;
    auto records = ParseRecords(r.out);
    ASSERT_EQ(records.size(), 1u) << r.out;
    EXPECT_EQ(records[0].cmdline, "powershell -noprofile -Command \"Write-Host \\\"a b\\\"\"");
}

TEST_F(TarnwickExe, ChildEnvironment) {
    ScopedEnv engineVar("TW_ENGINE_ONE", "1");
    ScopedEnv excluded("TW_EXCLUDED", "still here");
    ScopedEnv sameName("TW_CASE", "engine");
    ScopedEnv wslenv("WSLENV", "INHERITED/u");
    RunResult r =
        run("envjob:\n"
            "  shell: {type: bash}\n"
            "  variablesExcluded: [TW_EXCLUDED]\n"
            "  variables:\n"
            "    X: job\n"
            "    tw_case: job\n"
            "  script:\n"
            "    - env\n",
            {"-e", "TW_FROM_E=e", "envjob"});
    EXPECT_EQ(r.code, 0u) << r.out << r.err;
    auto records = ParseRecords(r.out);
    ASSERT_EQ(records.size(), 1u) << r.out;
    const Record& rec = records[0];

    EXPECT_EQ(rec.Getenv("X"), "job");
    EXPECT_EQ(rec.Getenv("TW_FROM_E"), "e");
    // A job variable replaces an engine variable whose name differs in case.
    EXPECT_EQ(rec.Getenv("tw_case"), "job");
    EXPECT_EQ(rec.Getenv("TW_CASE"), std::nullopt);
    // Excluded from the forwarding only, not from the environment.
    EXPECT_EQ(rec.Getenv("TW_EXCLUDED"), "still here");
    bool systemRoot = false;
    for (const auto& e : rec.env) systemRoot |= _strnicmp(e.c_str(), "SYSTEMROOT=", 11) == 0;
    EXPECT_TRUE(systemRoot);

    // Our WSLENV entry replaces the inherited one.
    auto wsl = rec.Getenv("WSLENV");
    ASSERT_TRUE(wsl);
    std::string list = ":" + *wsl + ":";
    for (const char* name : {"X/u", "tw_case/u", "TW_ENGINE_ONE/u", "TW_FROM_E/u"})
        EXPECT_TRUE(contains(list, std::string(":") + name + ":")) << name << " in " << *wsl;
    for (const char* name : {"TW_EXCLUDED/u", "PATH/u", "INHERITED/u"})
        EXPECT_FALSE(contains(list, std::string(":") + name + ":")) << name << " in " << *wsl;
}

TEST_F(TarnwickExe, DockerArguments) {
    RunResult r =
        run("box:\n"
            "  shell: {type: docker, image: alpine}\n"
            "  workDir: src\n"
            "  script:\n"
            "    - echo in a box\n",
            {"box"});
    EXPECT_EQ(r.code, 0u) << r.out << r.err;
    auto records = ParseRecords(r.out);
    ASSERT_EQ(records.size(), 1u) << r.out;
    const auto& args = records[0].args;
    ASSERT_GE(args.size(), 13u);
    std::vector<std::string> head(args.begin(), args.begin() + 8);
    std::vector<std::string> wantHead{
        "docker", "run", "--rm", "-v", dir.Str() + ":/workdir", "--workdir=/workdir/src", "--user", "1000:1000"};
    EXPECT_EQ(head, wantHead);
    std::vector<std::string> tail(args.end() - 5, args.end());
    std::vector<std::string> wantTail{"--entrypoint", "bash", "alpine", "-c", "echo in a box"};
    EXPECT_EQ(tail, wantTail);
}

TEST_F(TarnwickExe, FailuresExitCodesAndStreams) {
    fs::create_directory(dir.path / L"sub dir");
    dir.File("greet.cmd", "@echo greet %1\r\n");
    ScopedEnv path("PATH", dir.Str() + ";" + StandinDir() + ";" + systemDirs());
    RunResult r =
        run("streams:\n"
            "  shell: &cmd {type: custom, bootCommand: [cmd, /c]}\n"
            "  script:\n"
            "    - echo to-out& echo to-err>&2\n"
            "    - cd\n"
            "  workDir: sub dir\n"
            "batch:\n"
            "  shell: {type: custom, bootCommand: [greet]}\n"
            "  script: [world]\n"
            "tolerated:\n"
            "  shell: *cmd\n"
            "  allowFail: true\n"
            "  script: [exit 70000, echo went on]\n"
            "fails:\n"
            "  shell: *cmd\n"
            "  script: [exit 3, echo never]\n"
            "  script:finalize: [echo finalized]\n",
            {"streams", "batch", "tolerated", "fails"});
    EXPECT_EQ(r.code, 1u) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "to-out\r\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "to-err\r\n")) << r.out;
    EXPECT_EQ(r.err, "to-err\r\n");
    EXPECT_TRUE(contains(r.out, "\\sub dir\r\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "greet world")) << r.out;
    EXPECT_TRUE(contains(r.out, "command exit 70000 failed:\nexit status 0x11170\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "went on")) << r.out;
    EXPECT_TRUE(contains(r.out, "command exit 3 failed:\nexit status 3\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "never")) << r.out;
    EXPECT_TRUE(contains(r.out, "finalized")) << r.out;
}

TEST_F(TarnwickExe, MissingWorkDirProgramAndAgent) {
    RunResult r =
        run("remote:\n"
            "  shell: {type: ssh, server: me@127.0.0.1:1}\n"
            "  allowFail: false\n"
            "  script: [uname]\n"
            "nodir:\n"
            "  shell: {type: custom, bootCommand: [cmd, /c]}\n"
            "  workDir: no such dir\n"
            "  allowFail: true\n"
            "  script: [echo unreachable]\n"
            "noprog:\n"
            "  shell: {type: custom, bootCommand: [tw-missing-tool]}\n"
            "  script: [x]\n",
            {"nodir", "noprog"});
    EXPECT_EQ(r.code, 1u) << r.out << r.err;
    // No agent runs here: its pipe is missing.
    RunResult ssh = RunTarnwick(dir, {"remote"});
    EXPECT_EQ(ssh.code, 1u) << ssh.out << ssh.err;
    EXPECT_TRUE(contains(
        ssh.out, "open \\\\.\\pipe\\openssh-ssh-agent: " + platform::win32::ErrorText(ERROR_FILE_NOT_FOUND) + "\n"))
        << ssh.out;
    EXPECT_TRUE(contains(r.out, "command echo unreachable failed:\nchdir no such dir: ")) << r.out;
    EXPECT_TRUE(contains(r.out, "command x failed:\nexec: \"tw-missing-tool\": executable file not found in %PATH%\n"))
        << r.out;
}

TEST_F(TarnwickExe, InteractiveJobRunsPlainlyWhenOutputIsRedirected) {
    RunResult r =
        run("inter:\n"
            "  shell: {type: bash, interactive: true}\n"
            "  script: [read x]\n",
            {"inter"});
    EXPECT_EQ(r.code, 0u) << r.out << r.err;
    auto records = ParseRecords(r.out);
    ASSERT_EQ(records.size(), 1u) << r.out;
    std::vector<std::string> want{"wsl", "--exec", "bash", "-c", "-i", "read x"};
    EXPECT_EQ(records[0].args, want);
    EXPECT_EQ(records[0].stdinText, "");
}

TEST_F(TarnwickExe, PromptAnswersComeFromStandardInput) {
    RunResult r =
        run("first:\n"
            "  shell: &cmd {type: custom, bootCommand: [cmd, /c]}\n"
            "  arguments: {NAME: Your name}\n"
            "  script: ['echo first got {{ .NAME }}']\n"
            "second:\n"
            "  shell: *cmd\n"
            "  arguments:\n"
            "    LEVEL: {description: Level, default: low, allowed: [low, high]}\n"
            "  script: ['echo second got {{ .LEVEL }}']\n",
            {"first", "second"}, "blue sky\r\n\r\n");
    EXPECT_EQ(r.code, 0u) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "first got blue sky\r\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "second got low\r\n")) << r.out;
}

// Delivers a console control event to the process alone, as the system
// delivers one: a thread of the process runs kernel32's CtrlRoutine, which
// calls the handlers. The system DLLs are at the same address in every
// process, so ours names the routine in the other one too.
void sendControlEvent(HANDLE process, DWORD event) {
    auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CtrlRoutine")));
    ASSERT_TRUE(routine);
    HANDLE thread =
        CreateRemoteThread(process, nullptr, 0, routine, reinterpret_cast<void*>(uintptr_t{event}), 0, nullptr);
    ASSERT_TRUE(thread) << GetLastError();
    // The second one ends the process, and the thread with it.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

// The process id a tree stand-in (standin.cpp) wrote to file; none when
// tarnwick ended first.
std::optional<DWORD> waitForPid(const fs::path& file, HANDLE tarnwick) {
    for (;;) {
        std::string text = ReadWholeFile(file);
        if (!text.empty()) return static_cast<DWORD>(std::stoul(text));
        if (WaitForSingleObject(tarnwick, 50) == WAIT_OBJECT_0) return std::nullopt;
    }
}

TEST_F(TarnwickExe, EveryProcessOfTheEntryEndsWithUs) {
    // cmd starts the stand-in, which starts another; both ignore Ctrl+C, as
    // a program that traps it does, and the events reach tarnwick alone.
    dir.File("tarnwick.yml",
             "tree:\n"
             "  shell: {type: custom, bootCommand: [cmd, /c]}\n"
             "  script: ['wsl --tw-tree tree.pid']\n");
    const fs::path pidFile = dir.path / L"tree.pid";
    for (bool interrupted : {true, false}) {
        const char* how = interrupted ? "two Ctrl+C" : "killed";
        fs::remove(pidFile);
        Started s;
        StartTarnwick(s, dir, {"tree"});
        ASSERT_TRUE(s.ok);
        std::optional<DWORD> pid = waitForPid(pidFile, s.pi.hProcess);
        ASSERT_TRUE(pid) << how << ": " << WaitTarnwick(s).out;
        HANDLE last = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, *pid);
        ASSERT_TRUE(last) << how << ": " << GetLastError();
        EXPECT_EQ(WaitForSingleObject(last, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << how;

        if (interrupted) {
            sendControlEvent(s.pi.hProcess, CTRL_C_EVENT);
            sendControlEvent(s.pi.hProcess, CTRL_C_EVENT);
        } else {
            EXPECT_TRUE(TerminateProcess(s.pi.hProcess, 9));
        }
        RunResult r = WaitTarnwick(s);
        EXPECT_EQ(r.code, interrupted ? 1u : 9u) << how << ": " << r.out << r.err;
        // The bound only keeps a process that lives on from holding the test.
        EXPECT_EQ(WaitForSingleObject(last, 60 * 1000), static_cast<DWORD>(WAIT_OBJECT_0)) << how;
        TerminateProcess(last, 1);
        CloseHandle(last);
    }
}

// Our output is a pipe whose reader lives but takes nothing, and the entry
// (which ignores Ctrl+C) writes 64 MiB: one Ctrl+C still ends the run,
// through the failure path, once the stalled write has waited its grace.
// What the entry writes from then on is read and dropped: it runs to its end.
TEST_F(TarnwickExe, AStalledOutputDoesNotOutlastTheInterrupt) {
    dir.File("tarnwick.yml",
             "flood:\n"
             "  shell: {type: custom, bootCommand: [cmd, /c]}\n"
             "  script: ['wsl --tw-flood']\n"
             "  script:finalize: ['echo finalized> finalized.txt']\n");
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &sa, 4096));
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    Started s;
    StartTarnwick(s, dir, {"flood"}, "", 0, writeEnd);
    CloseHandle(writeEnd);
    ASSERT_TRUE(s.ok);
    // The entry runs once its output arrives.
    DWORD waiting = 0;
    while (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &waiting, nullptr) && waiting == 0)
        if (WaitForSingleObject(s.pi.hProcess, 50) == WAIT_OBJECT_0) break;
    ASSERT_GT(waiting, 0u) << ReadWholeFile(s.errPath);
    sendControlEvent(s.pi.hProcess, CTRL_C_EVENT);
    // The bound only keeps a run that waits for ever from holding the test.
    if (WaitForSingleObject(s.pi.hProcess, 60 * 1000) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the run did not end";
        TerminateProcess(s.pi.hProcess, 99);
    }
    RunResult r = WaitTarnwick(s);
    EXPECT_EQ(r.code, 1u) << r.err;
    EXPECT_TRUE(contains(ReadWholeFile(dir.path / L"finalized.txt"), "finalized")) << r.err;
    CloseHandle(readEnd);
}

}  // namespace
}  // namespace tw::wintest
