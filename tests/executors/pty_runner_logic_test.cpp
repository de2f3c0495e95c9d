/*
 * Drives runInPty, ProbeConPty, RawInputMode and Pty against FakeConPtyOps and checks what the
 * fake recorded. A typical test sets the fake's knobs, runs a command, and compares the error
 * text, the fallBack flag and the records of spawns, releases and mode changes. The fake's records
 * pile up, so the tables build a new one for each row. The tests read those records without a
 * lock, which relies on runInPty having finished its input and output tasks before it returns.
 */
#include "executors/shell/pty_runner_logic.h"
#include "support/borrowed_writer.h"

#include <gtest/gtest.h>

#include "executors/pty_fake_ops.h"

namespace tw::executors::conpty {
namespace {

using namespace platform::conpty;
using testing::FakeConPtyOps;
using Strings = std::vector<std::string>;

// Builds a new value on each call, so a test can compare a used command with a fresh one. Args
// starts with the program's own name, which the command line replaces with Path.
platform::Command wslCommand() {
    platform::Command cmd;
    cmd.Name = "wsl";
    cmd.Path = "C:\\Windows\\System32\\wsl.exe";
    cmd.Args = {"wsl", "--exec", "bash", "-c", "echo a b"};
    return cmd;
}

// Copies by length, so the NULs inside an environment block survive.
std::vector<char16_t> units(std::u16string_view s) { return {s.begin(), s.end()}; }

// Refuses every write and counts the attempts, which shows whether the runner stops writing while
// it goes on reading.
class FailingWriter : public Writer {
public:
    std::pair<size_t, MaybeError> Write(std::string_view) override {
        ++calls;
        return {0, Error("The pipe is being closed.")};
    }
    int calls = 0;
};

TEST(PtyProbe, LooksUpEveryFunctionEvenAfterAMiss) {
    // The order counts too, and the same four lookups are expected in each row: missing the very
    // first function must not cut the probe short.
    const Strings all = {"kernel32.dll!CreatePseudoConsole", "kernel32.dll!ClosePseudoConsole",
                         "kernel32.dll!InitializeProcThreadAttributeList", "kernel32.dll!UpdateProcThreadAttribute"};
    struct Row {
        std::set<std::string> missing;
        bool available;
    } rows[] = {{{}, true}, {{"CreatePseudoConsole"}, false}, {{"UpdateProcThreadAttribute"}, false}};
    for (const auto& row : rows) {
        FakeConPtyOps ops;
        ops.missingFunctions = row.missing;
        EXPECT_EQ(ProbeConPty(ops), row.available);
        EXPECT_EQ(ops.lookedUp, all);
    }
}

// Every way out of runInPty: the text, whether the caller falls back to a
// plain run, and what was released (each handle once, in this order).
TEST(PtyRunInPty, FailureTable) {
    // The two ends given to the console go first, then the runner's own. The runner's blocked read
    // of cmdOut can only end once ptyOut is closed.
    const Strings pipesOnly = {"ptyIn", "ptyOut", "cmdIn", "cmdOut"};
    const Strings withConsole = {"hPc", "ptyIn", "ptyOut", "cmdIn", "cmdOut"};
    // Handles of the started process are released before the console, and the console before the
    // pipes.
    const Strings withProcess = {"thread", "process", "hPc", "ptyIn", "ptyOut", "cmdIn", "cmdOut"};
    struct Row {
        std::string name;
        std::string failAt;
        bool available = true;
        // Reported as an unsigned number: 0xC000013A reads 3221225786, not a negative value.
        uint32_t exitCode = 0;
        // Edges are inclusive, so width is right - left + 1. {5, 0, 4, 39} gives 4 - 5 + 1 = 0
        // columns, {0, 7, 79, 6} gives 6 - 7 + 1 = 0 rows, and a right edge of 32767 gives 32768,
        // which does not fit a signed 16-bit number and is refused like a zero width.
        SmallRect window{0, 0, 79, 39};
        std::optional<std::string> error;
        // True only in rows where no process was started. From the wait on it is false, because a
        // plain run would then carry out the command a second time.
        bool fallBack;
        Strings released;
        // Chunks of console output the process ends only after they were
        // read; our output cannot be written.
        size_t unwritableChunks = 0;
    } rows[] = {
        {"unavailable", "", false, 0, {0, 0, 79, 39}, "ConPTY is not available", true, {}},
        {"input pipe", "pipe1", true, 0, {0, 0, 79, 39}, "CreatePipe: Insufficient system resources exist", true, {}},
        {"output pipe",
         "pipe2",
         true,
         0,
         {0, 0, 79, 39},
         "CreatePipe: Insufficient system resources exist",
         true,
         {"ptyIn", "cmdIn"}},
        {"size query", "size", true, 0, {0, 0, 79, 39}, "The handle is invalid.", true, pipesOnly},
        {"zero width", "", true, 0, {5, 0, 4, 39}, "width must be greater than 0", true, pipesOnly},
        {"zero height", "", true, 0, {0, 7, 79, 6}, "height must be greater than 0", true, pipesOnly},
        {"width past 16 bits", "", true, 0, {0, 0, 32767, 39}, "width must be greater than 0", true, pipesOnly},
        {"console", "console", true, 0, {0, 0, 79, 39}, "The parameter is incorrect.", true, pipesOnly},
        {"attribute list size",
         "attrsize",
         true,
         0,
         {0, 0, 79, 39},
         "Failed to create console process: The data area passed to a system call is too small.",
         true,
         withConsole},
        {"attribute list",
         "attrinit",
         true,
         0,
         {0, 0, 79, 39},
         "Failed to create console process: Access is denied.",
         true,
         withConsole},
        {"console attribute",
         "attrupdate",
         true,
         0,
         {0, 0, 79, 39},
         "Failed to create console process: The parameter is incorrect.",
         true,
         withConsole},
        {"process",
         "process",
         true,
         0,
         {0, 0, 79, 39},
         "Failed to create console process: The system cannot find the file specified.",
         true,
         withConsole},
        {"wait", "wait", true, 0, {0, 0, 79, 39}, "The handle is invalid.", false, withProcess},
        {"exit 0", "", true, 0, {0, 0, 79, 39}, std::nullopt, false, withProcess},
        {"exit 3", "", true, 3, {0, 0, 79, 39}, "process exited with code 3", false, withProcess},
        {"exit high bit",
         "",
         true,
         0xC000013A,
         {0, 0, 79, 39},
         "process exited with code 3221225786",
         false,
         withProcess},
        {"output not written", "", true, 0, {0, 0, 79, 39}, "The pipe is being closed.", false, withProcess, 5},
        {"output not written, exit 3",
         "",
         true,
         3,
         {0, 0, 79, 39},
         "process exited with code 3",
         false,
         withProcess,
         5},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeConPtyOps ops;
        ops.failAt = row.failAt;
        ops.exitCode = row.exitCode;
        ops.screen.srWindow = row.window;
        // Each chunk of 40000 bytes takes two reads of 32768 at most, so five chunks need ten. The
        // fake's process ends only after all of them, so a runner that stopped reading at the
        // first refused write would fail the wait instead of giving the expected error.
        ops.consoleOutput.assign(row.unwritableChunks, std::string(40000, 'x'));
        FailingWriter out;
        platform::Command cmd = wslCommand();
        if (row.unwritableChunks) cmd.Stdout = testsupport::Borrowed(out);
        auto [err, fallBack] = runInPty(ops, row.available, cmd);
        // Turned into an optional text so that success compares equal to nullopt.
        EXPECT_EQ(err ? std::optional<std::string>(err->Text()) : std::nullopt, row.error);
        EXPECT_EQ(fallBack, row.fallBack);
        EXPECT_EQ(ops.released, row.released);
        EXPECT_EQ(ops.faults, Strings{});
        // Both are 0 in rows that fail before a list exists. When the initialization itself fails,
        // nothing may be deleted either.
        EXPECT_EQ(ops.listsDeleted, ops.listsInitialized);
        // Once refused, the writer is not asked again.
        EXPECT_EQ(out.calls, row.unwritableChunks ? 1 : 0);
        // The plain run that may follow gets the command as it was.
        EXPECT_EQ(cmd.Args, wslCommand().Args);
    }
}

TEST(PtyRunInPty, ProgramNotFoundFallsBackBeforeAnyConsole) {
    FakeConPtyOps ops;
    platform::Command cmd = wslCommand();
    cmd.LookupError = Error("exec: \"wsl\": executable file not found in %PATH%");
    auto [err, fallBack] = runInPty(ops, true, cmd);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Text(), cmd.LookupError->Text());
    EXPECT_TRUE(fallBack);
    EXPECT_TRUE(ops.spawns.empty());
    // All four pipe ends but no hPc: the lookup error is noticed after the pipes are made and
    // before a console is.
    EXPECT_EQ(ops.released, (Strings{"ptyIn", "ptyOut", "cmdIn", "cmdOut"}));
}

TEST(PtyRunInPty, SizeIsTheVisibleWindowNotTheBuffer) {
    FakeConPtyOps ops;
    // The window spans 119 - 0 + 1 = 120 columns and 9000 - 8971 + 1 = 30 rows, scrolled to the
    // end of a buffer of 9001 rows.
    ops.screen = {{120, 9001}, {0, 8971, 119, 9000}};
    runInPty(ops, true, wslCommand());
    // Width sits in the low 16 bits and height in the high 16.
    EXPECT_EQ(ops.consoleSize, 120u | (30u << 16));
    EXPECT_EQ(ops.consoleIn, "ptyIn");
    EXPECT_EQ(ops.consoleOut, "ptyOut");
}

TEST(PtyRunInPty, StartsTheProcessAttachedToTheConsole) {
    FakeConPtyOps ops;
    runInPty(ops, true, wslCommand());
    ASSERT_EQ(ops.updates.size(), 1u);
    EXPECT_EQ(ops.updates[0].flags, 0u);
    EXPECT_EQ(ops.updates[0].attribute, 0x00020016u);
    EXPECT_EQ(ops.updates[0].value, "hPc");
    EXPECT_EQ(ops.updates[0].size, 8u);
    EXPECT_TRUE(ops.updates[0].listInitialized);

    ASSERT_EQ(ops.spawns.size(), 1u);
    const auto& s = ops.spawns[0];
    // Without an application name Windows takes the program from the start of the command line, so
    // the quoting of the path matters.
    EXPECT_FALSE(s.applicationName);
    // The process reaches the console through the attribute list, not through inherited handles,
    // and so the three standard handles below stay zero.
    EXPECT_FALSE(s.inheritHandles);
    EXPECT_FALSE(s.currentDirectory);
    EXPECT_EQ(s.startupInfo.cb, 112u);
    EXPECT_EQ(s.startupInfo.dwFlags, 0x100u);
    EXPECT_EQ(s.startupInfo.hStdInput, 0u);
    EXPECT_EQ(s.startupInfo.hStdOutput, 0u);
    EXPECT_EQ(s.startupInfo.hStdError, 0u);
    // The list is only pointed to by the startup information, so it must not be deleted before
    // CreateProcessW has returned.
    EXPECT_TRUE(s.listLive);
    EXPECT_EQ(ops.waits, (std::vector<std::pair<std::string, uint32_t>>{{"process", 0xFFFFFFFF}}));
}

// Quotes go around an item that contains a space and around no other. A tab, a quote mark or a
// trailing backslash passes through as it is, and an empty item leaves just its separators: {"p",
// "", "z"} becomes p.exe, two spaces, z. Path takes the place of the first argument.
TEST(PtyCommandLine, EncapsulatesItemsWithSpaces) {
    struct Row {
        std::string path;
        Strings args;
        std::u16string line;
    } rows[] = {
        {"C:\\Windows\\System32\\wsl.exe",
         {"wsl", "--exec", "bash", "-c", "echo a b"},
         u"C:\\Windows\\System32\\wsl.exe --exec bash -c \"echo a b\""},
        {"C:\\Program Files\\PowerShell\\7\\pwsh.exe",
         {"pwsh", "-Command", "x"},
         u"\"C:\\Program Files\\PowerShell\\7\\pwsh.exe\" -Command x"},
        {"p.exe", {"p", "say \"hi there\""}, u"p.exe \"say \"hi there\"\""},
        {"p.exe", {"p", "a\tb", "a\"b", "c:\\x\\"}, u"p.exe a\tb a\"b c:\\x\\"},
        {"p.exe", {"p", "", "z"}, u"p.exe  z"},
        {"p.exe", {"p", "gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80"}, u"p.exe \"gr\u00FC\u00DF \U0001F600\""},
    };
    for (const auto& row : rows) {
        FakeConPtyOps ops;
        platform::Command cmd;
        cmd.Path = row.path;
        cmd.Args = row.args;
        runInPty(ops, true, cmd);
        ASSERT_EQ(ops.spawns.size(), 1u);
        EXPECT_EQ(ops.spawns[0].commandLine, row.line);
        // The line is built without touching the command, which a plain run may still need.
        EXPECT_EQ(cmd.Args, row.args);
    }
}

// Each entry ends in a NUL and one more closes the block: "A=1" and "B=2" take 4 + 4 + 1 = 9
// units. The literals need that explicit length, as they would otherwise end at their first NUL.
// Order and duplicates are kept. Every byte that is not valid UTF-8 turns into its own U+FFFD, so
// FF E2 82 gives three.
TEST(PtyCreateProcess, EnvironmentBlockAndFlags) {
    struct Row {
        std::string name;
        std::optional<Strings> env;
        // An empty list still yields a block, of two NULs, whereas an absent list yields none. The
        // 0x400 bit in the flags comes and goes with the block.
        std::optional<std::vector<char16_t>> block;
        uint32_t flags;
    } rows[] = {
        {"two entries", Strings{"A=1", "B=2"}, units(std::u16string(u"A=1\0B=2\0\0", 9)), 0x00080400},
        {"empty list", Strings{}, units(std::u16string(u"\0\0", 2)), 0x00080400},
        {"absent list", std::nullopt, std::nullopt, 0x00080000},
        {"a name twice, in list order", Strings{"A=2", "a=1", "A=3"}, units(std::u16string(u"A=2\0a=1\0A=3\0\0", 13)),
         0x00080400},
        {"no check of the form", Strings{"=C:=C:\\w", "novalue"}, units(std::u16string(u"=C:=C:\\w\0novalue\0\0", 18)),
         0x00080400},
        {"beyond U+FFFF and invalid bytes", Strings{"S=\xF0\x9F\x98\x80", "T=\xFF\xE2\x82"},
         units(std::u16string(u"S=\U0001F600\0T=\uFFFD\uFFFD\uFFFD\0\0", 12)), 0x00080400},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeConPtyOps ops;
        platform::Command cmd = wslCommand();
        cmd.Env = row.env;
        runInPty(ops, true, cmd);
        ASSERT_EQ(ops.spawns.size(), 1u);
        EXPECT_EQ(ops.spawns[0].environment, row.block);
        EXPECT_EQ(ops.spawns[0].creationFlags, row.flags);
    }
}

TEST(PtyCreateProcess, WorkingDirectoryIsPassedWhenSet) {
    FakeConPtyOps ops;
    platform::Command cmd = wslCommand();
    cmd.Dir = "C:\\work dir\\\xC3\xA9";
    runInPty(ops, true, cmd);
    ASSERT_EQ(ops.spawns.size(), 1u);
    // The two UTF-8 bytes C3 A9 arrive as the single unit U+00E9.
    EXPECT_EQ(ops.spawns[0].currentDirectory, u"C:\\work dir\\\u00E9");
}

// A NUL would end an entry early and turn its tail into a variable of its own.
TEST(PtyCreateProcess, NulInsideTheCommandFallsBack) {
    struct Row {
        std::string name;
        platform::Command cmd;
        std::string error;
    } rows[] = {
        {"environment", wslCommand(), "Failed to create console process: environment variable contains NUL"},
        {"argument", wslCommand(), "Failed to create console process: command line contains NUL"},
        {"directory", wslCommand(), "Failed to create console process: working directory contains NUL"},
    };
    // The length is needed here: 3 + 1 + 6 = 10 characters. Without it the string would stop at
    // the NUL and the row would hold a valid entry.
    rows[0].cmd.Env = Strings{std::string("A=1\0PATH=x", 10)};
    rows[1].cmd.Args.back() += std::string("\0x", 2);
    rows[2].cmd.Dir = std::string("C:\\a\0b", 6);
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeConPtyOps ops;
        auto [err, fallBack] = runInPty(ops, true, row.cmd);
        ASSERT_TRUE(err);
        EXPECT_EQ(err->Text(), row.error);
        EXPECT_TRUE(fallBack);
        // The check comes before CreateProcessW, so falling back cannot run the command twice.
        EXPECT_TRUE(ops.spawns.empty());
        EXPECT_EQ(ops.faults, Strings{});
    }
}

// The console's output reaches the writer and the keyboard reaches the console
// before runInPty returns; neither task touches a handle after its release.
TEST(PtyRunInPty, CopiesBothWaysAndFinishesBeforeReturning) {
    FakeConPtyOps ops;
    // The middle chunk is larger than one read and arrives as 32768 and 7232 bytes. Comparing the
    // whole text below shows that the pieces are joined in order and the line end is left alone.
    ops.consoleOutput = {"hello ", std::string(40000, 'x'), "bye\r\n"};
    ops.keyboard = "typed line\r";
    StringWriter out;
    platform::Command cmd = wslCommand();
    cmd.Stdout = testsupport::Borrowed(out);
    auto [err, fallBack] = runInPty(ops, true, cmd);
    EXPECT_FALSE(err);
    EXPECT_FALSE(fallBack);
    EXPECT_EQ(out.Str(), "hello " + std::string(40000, 'x') + "bye\r\n");
    EXPECT_EQ(ops.typed, "typed line\r");
    for (size_t n : ops.readSizes) EXPECT_EQ(n, 32768u);
    EXPECT_EQ(ops.faults, Strings{});
}

// The lowest three bits are cleared and 0x200 is set. For 0x1F7 that is 0x1F0 first and then
// 0x3F0. A mode of 0x0200 is already raw and stays the same.
TEST(PtyRawInput, EchoLineAndCtrlCHandlingOffTerminalKeysOn) {
    struct Row {
        uint32_t mode, raw;
    } rows[] = {
        {0x1F7, 0x3F0},  // a console's usual input mode; the other bits stay
        {0x0007, 0x0200},
        {0x0200, 0x0200},
        {0xFFFFFFFF, 0xFFFFFFF8},
    };
    for (const auto& row : rows) EXPECT_EQ(RawInputMode(row.mode), row.raw) << std::hex << row.mode;
}

// The keyboard is read in the raw mode, and the mode it had comes back once,
// after the input task has stopped, on every way out that got as far as
// changing it.
TEST(PtyRawInput, ModeIsSetForTheRunAndRestoredOnEveryWayOut) {
    using Sets = std::vector<std::pair<uint32_t, bool>>;  // mode, input stopped by then
    // The flag in each pair is as important as the mode: raw is set while input is still running,
    // and the old mode returns only after the stop. Restoring sooner could leave the input task
    // reading in the old mode.
    const Sets setAndRestored = {{0x3F0, false}, {0x1F7, true}};
    struct Row {
        std::string name;
        std::string failAt;
        uint32_t exitCode = 0;
        std::optional<uint32_t> inputMode = 0x1F7;
        Sets sets;
        // False where the mode is never changed, either because the run ended too early or because
        // there is no console mode to change.
        bool readRaw;
    } rows[] = {
        {"success", "", 0, 0x1F7, setAndRestored, true},
        {"entry fails", "", 3, 0x1F7, setAndRestored, true},
        {"interrupted (Ctrl-C exit code)", "", 0xC000013A, 0x1F7, setAndRestored, true},
        {"wait fails", "wait", 0, 0x1F7, setAndRestored, true},
        {"process not started: plain run follows", "process", 0, 0x1F7, setAndRestored, true},
        {"console refused", "console", 0, 0x1F7, setAndRestored, true},
        {"before the keyboard is needed", "size", 0, 0x1F7, {}, false},
        {"input not a console", "", 0, std::nullopt, {}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeConPtyOps ops;
        ops.failAt = row.failAt;
        ops.exitCode = row.exitCode;
        ops.inputMode = row.inputMode;
        // One key is enough to make the fake's process wait for the input task: a successful run
        // cannot end before the key was read and passed on.
        ops.keyboard = "k";
        runInPty(ops, true, wslCommand());
        Sets sets;
        for (const auto& m : ops.modesSet) sets.emplace_back(m.mode, m.inputStopped);
        EXPECT_EQ(sets, row.sets);
        // Checks the final state as well as the list of calls: the mode ends up as the row had it,
        // or stays absent.
        EXPECT_EQ(ops.inputMode, row.inputMode);
        if (row.readRaw) {
            // The fake notes the mode on entry to ReadInput, even after a stop, so rows that fail
            // before the wait have a value here too.
            EXPECT_EQ(ops.modeWhileReading, 0x3F0u);
        }
        EXPECT_EQ(ops.faults, Strings{});
    }
}

// A console that refuses the mode keeps its own; nothing is set back.
TEST(PtyRawInput, RefusedModeIsNotRestored) {
    FakeConPtyOps ops;
    ops.failAt = "setmode";
    ops.keyboard = "k";
    auto [err, fallBack] = runInPty(ops, true, wslCommand());
    // Raw mode is a nicety, not a condition: the run succeeds without it and the key still
    // arrives.
    EXPECT_FALSE(err);
    EXPECT_FALSE(fallBack);
    // The fake would accept a second change, so a needless restore would show as another entry.
    ASSERT_EQ(ops.modesSet.size(), 1u);
    EXPECT_FALSE(ops.modesSet[0].succeeded);
    EXPECT_EQ(ops.inputMode, 0x1F7u);
    EXPECT_EQ(ops.typed, "k");
}

TEST(PtySetDimensions, ChecksWidthFirstAndKeepsTheSizeOnFailure) {
    FakeConPtyOps ops;
    Pty pty(ops);
    // Both values are bad, so the text tells which one is checked first.
    auto err = pty.SetDimensions(0, 0);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Text(), "width must be greater than 0");
    err = pty.SetDimensions(80, -1);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Text(), "height must be greater than 0");
    // No call has succeeded so far, so this is still the size the Pty started with.
    EXPECT_EQ(pty.width, 80);
    EXPECT_EQ(pty.height, 40);
    EXPECT_FALSE(pty.SetDimensions(120, 30));
    EXPECT_EQ(pty.width, 120);
    EXPECT_EQ(pty.height, 30);
}

TEST(PtyClose, ASecondCloseReleasesNothing) {
    FakeConPtyOps ops;
    auto pty = NewPty(ops, true);
    ASSERT_TRUE(pty);
    (*pty)->Close();
    (*pty)->Close();
    // Zeroed fields are what makes a repeated Close harmless: it finds no handle left to release.
    EXPECT_EQ((*pty)->cmdIn, 0u);
    EXPECT_EQ((*pty)->cmdOut, 0u);
    EXPECT_EQ((*pty)->ptyIn, 0u);
    EXPECT_EQ((*pty)->ptyOut, 0u);
    // Destroys the Pty, which is a third chance to release something twice.
    pty->reset();
    // No hPc appears, since NewPty makes only the pipes.
    EXPECT_EQ(ops.released, (Strings{"ptyIn", "ptyOut", "cmdIn", "cmdOut"}));
    EXPECT_EQ(ops.faults, Strings{});
}

}  // namespace
}  // namespace tw::executors::conpty
