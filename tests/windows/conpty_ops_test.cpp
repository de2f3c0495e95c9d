// The real pseudo-console operations. Wine creates the console and starts
// the process in it, but never attaches the child to it, so what runs here is
// the probe, the transfers, the input task's stop and the process's exit code;
// the runner's decisions are tested with a fake of these operations.
#include <gtest/gtest.h>

#include <thread>

#include "executors/shell/pty_runner_logic.h"
#include "platform/conpty_ops.h"
#include "platform/lookpath.h"
#include "windows/win_support.h"
#include "support/borrowed_writer.h"

namespace tw::wintest {
namespace {

namespace cp = executors::conpty;

// Our standard input is a pipe whose write end the test holds.
class StdinPipe {
public:
    // Swaps the standard input of the whole process, so it has to exist before anything under test
    // looks that handle up. With null security attributes neither end is inheritable, so a child
    // process can't keep the pipe open.
    StdinPipe() {
        CreatePipe(&read_, &write_, nullptr, 0);
        old_ = GetStdHandle(STD_INPUT_HANDLE);
        SetStdHandle(STD_INPUT_HANDLE, read_);
    }
    // The saved handle goes back first, so standard input never names a closed handle.
    ~StdinPipe() {
        SetStdHandle(STD_INPUT_HANDLE, old_);
        CloseHandle(read_);
        if (write_) CloseHandle(write_);
    }
    void Send(const std::string& s) {
        DWORD n;
        WriteFile(write_, s.data(), static_cast<DWORD>(s.size()), &n, nullptr);
    }

private:
    HANDLE read_ = nullptr, write_ = nullptr, old_ = nullptr;
};

TEST(ConPtyOps, ProbeFindsTheSystemFunctions) {
    auto ops = platform::conpty::NewConPtyOps();
    EXPECT_TRUE(cp::ProbeConPty(*ops));
    EXPECT_TRUE(ops->HasFunction("kernel32.dll", "CreatePseudoConsole"));
    EXPECT_FALSE(ops->HasFunction("kernel32.dll", "TwNoSuchFunction"));
    EXPECT_FALSE(ops->HasFunction("tw-no-such.dll", "CreatePseudoConsole"));
}

TEST(ConPtyOps, PipeTransfersAndBrokenPipe) {
    auto ops = platform::conpty::NewConPtyOps();
    cp::Handle r = 0, w = 0;
    ASSERT_FALSE(ops->CreatePipe(r, w));
    auto [put, werr] = ops->WriteFile(w, "abc", 3);
    EXPECT_EQ(put, 3u);
    EXPECT_FALSE(werr);
    char buf[8];
    auto [got, rerr] = ops->ReadFile(r, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, got), "abc");
    EXPECT_FALSE(rerr);
    ops->CloseHandle(w);
    // The earlier read took all three bytes and the only write end is now closed, so this read
    // fails. With w still open it would wait on an empty pipe.
    EXPECT_TRUE(ops->ReadFile(r, buf, sizeof buf).second);
    ops->CloseHandle(r);
}

TEST(ConPtyOps, InputReadEndsWhenStopped) {
    StdinPipe in;
    auto ops = platform::conpty::NewConPtyOps();
    std::string first;
    // Starts with a count of 1, so the 0 expected below can only come from the second read.
    std::pair<size_t, MaybeError> second{1, std::nullopt};
    std::thread reader([&] {
        char buf[64];
        auto [n, err] = ops->ReadInput(buf, sizeof buf);
        first.assign(buf, n);
        // Blocks until stopped.
        second = ops->ReadInput(buf, sizeof buf);
    });
    in.Send("typed\r\n");
    // Gives the reader time to take the typed bytes and enter its second read, so that the stop
    // meets a read under way.
    Sleep(50);
    ops->StopInput();
    // Both results are written by the reader thread without a lock, so they may be looked at only
    // after the join.
    reader.join();
    EXPECT_EQ(first, "typed\r\n");
    // A stopped read looks like end of input: no bytes and no error.
    EXPECT_EQ(second.first, 0u);
    EXPECT_FALSE(second.second);
}

TEST(ConPtyOps, RunsAProcessInAPseudoConsoleAndReadsItsExitCode) {
    StdinPipe in;
    auto ops = platform::conpty::NewConPtyOps();
    auto made = cp::NewPty(*ops, true);
    ASSERT_TRUE(made) << made.error().Text();
    auto& pty = **made;
    ASSERT_FALSE(pty.SetDimensions(120, 30));
    StringWriter out;
    // The pty is handed the address of out, which is destroyed before made, so Close comes while
    // out still exists.
    ASSERT_FALSE(pty.StartCopying(&out));

    platform::Command cmd;
    cmd.Name = "cmd";
    cmd.Path = platform::LookPath("cmd").value_or("cmd");
    cmd.Args = {"cmd", "/c", "exit 3"};
    cmd.Stdout = testsupport::Borrowed(out);
    auto [err, fallBack] = pty.RunCmd(cmd);
    // A non-zero exit code comes back as an error carrying the number, while fallBack stays false
    // because the process did run.
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Text(), "process exited with code 3");
    EXPECT_FALSE(fallBack);
    pty.Close();
}

TEST(ConPtyOps, WhatTheProcessStartsIsInItsJob) {
    StdinPipe in;
    TempDir dir;
    auto ops = platform::conpty::NewConPtyOps();
    auto made = cp::NewPty(*ops, true);
    ASSERT_TRUE(made) << made.error().Text();
    auto& pty = **made;
    StringWriter out;
    ASSERT_FALSE(pty.StartCopying(&out));

    // The stand-in starts another and ends (standin.cpp).
    const std::string pidFile = dir.Str() + "\\tree.pid";
    platform::Command cmd;
    cmd.Name = "wsl";
    cmd.Path = StandinDir() + "\\wsl.exe";
    cmd.Args = {"wsl", "--tw-tree", pidFile, "leave"};
    cmd.Stdout = testsupport::Borrowed(out);
    auto [err, fallBack] = pty.RunCmd(cmd);
    ASSERT_FALSE(err) << err->Text();
    DWORD pid = static_cast<DWORD>(std::stoul(ReadWholeFile(Widen(pidFile))));
    HANDLE left = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION, FALSE, pid);
    ASSERT_TRUE(left) << GetLastError();
    BOOL inJob = FALSE, weAreInOne = FALSE;
    // A null job handle asks about membership in any job at all.
    EXPECT_TRUE(IsProcessInJob(left, nullptr, &inJob));
    ASSERT_TRUE(IsProcessInJob(GetCurrentProcess(), nullptr, &weAreInOne));
    // A child can inherit the job of the test process itself, in which case inJob would prove
    // nothing about the pty.
    if (!weAreInOne) {
        EXPECT_TRUE(inJob);
    }
    // The copy left behind would otherwise sleep on for up to 300 seconds.
    TerminateProcess(left, 1);
    CloseHandle(left);
    pty.Close();
}

}  // namespace
}  // namespace tw::wintest
