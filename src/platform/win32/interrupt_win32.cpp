// Ctrl+C and Ctrl+Break arrive as console control events, on a thread the
// system starts for them. A child started without a process group of its
// own shares our console and our group, so it gets every event we get, from
// the keyboard or sent to our group, from the system: there is nothing to
// pass on, and the counting below only decides whether we go on. A run
// without a console gets no events at all. On the second event the running
// child's job (process_tree.h), or the child alone where it is in none, is
// terminated with us, in case it ignores the event, and so are our
// housekeeping commands; the exit clean-up is waited for first, and a third
// event cuts that wait short.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <string>

#include "platform/console.h"
#include "platform/cleanup_lines.h"
#include "platform/interrupt.h"
#include "platform/win32/console_modes.h"
#include "platform/win32/process_tree.h"
#include "platform/win32/wide.h"
#include "platform/windows_cmdline.h"

namespace tw::platform {

struct ExitCleanup::Prepared {
    std::wstring application;
    std::wstring commandLine;
    CleanupLines lines;
};

namespace {

std::atomic<ExitCleanup::Prepared*> gCleanup{nullptr};
// The second event is ending us on its thread; a later one, on a thread of
// its own, sets gStopWaiting to cut that thread's wait for the clean-up short.
std::atomic<bool> gEnding{false};
HANDLE gStopWaiting = nullptr;

static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<unsigned long>::is_always_lock_free);
static_assert(std::atomic<ExitCleanup::Prepared*>::is_always_lock_free);

void say(const std::string& line) {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD written = 0;
    if (err && err != INVALID_HANDLE_VALUE)
        (void)WriteFile(err, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

// The handler runs on a thread of its own, so it may start a process. In a
// process group of its own the command does not get Ctrl+C from the console:
// a further one reaches us, and we decide.
void runCleanup(ExitCleanup::Prepared& c) {
    if (WaitForSingleObject(gStopWaiting, 0) == WAIT_OBJECT_0) {
        say(c.lines.stopped);
        return;
    }
    say(c.lines.waiting);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(c.application.c_str(), c.commandLine.data(), nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP,
                        nullptr, nullptr, &si, &pi)) {
        say(c.lines.notStarted);
        return;
    }
    CloseHandle(pi.hThread);
    HANDLE waits[] = {pi.hProcess, gStopWaiting};
    DWORD end = WaitForMultipleObjects(2, waits, FALSE,
                                       static_cast<DWORD>(std::chrono::milliseconds(kExitCleanupLimit).count()));
    if (end != WAIT_OBJECT_0) {
        TerminateProcess(pi.hProcess, 1);
        say(end == WAIT_OBJECT_0 + 1 ? c.lines.stopped : c.lines.gaveUp);
    }
    CloseHandle(pi.hProcess);
}

std::atomic<int> gCount{0};
std::atomic<bool> gArmed{false};
std::atomic<bool> gHeld{false};
// The process id of the running child, 0 when none runs.
std::atomic<unsigned long> gChild{0};
// Set by the first counted event: waits that watch it (InterruptWaitHandle)
// end at once from then on.
HANDLE gWake = nullptr;

// The process ids of our housekeeping commands (HousekeepingGuard); 0 marks
// a free slot.
std::atomic<unsigned long> gHousekeeping[kHousekeepingSlots];

void terminateProcessId(DWORD pid) {
    if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
        TerminateProcess(h, 1);
        CloseHandle(h);
    }
}

[[noreturn]] void endNow() {
    RestoreTerminalModes();
    win32::TerminateRunningTree();
    if (DWORD pid = gChild.load()) terminateProcessId(pid);
    for (auto& slot : gHousekeeping)
        if (DWORD pid = slot.load()) terminateProcessId(pid);
    if (ExitCleanup::Prepared* cleanup = gCleanup.load()) runCleanup(*cleanup);
    ExitProcess(1);
}

// The main thread goes on while the handler's thread ends us: a process it
// starts meanwhile is ended at once, and it waits for the end instead of
// going on with the run.
[[noreturn]] void terminateAndAwaitTheEnd(DWORD pid) {
    terminateProcessId(pid);
    for (;;) Sleep(INFINITE);
}

BOOL WINAPI onControl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    // FALSE hands the event to the default handler, which ends the process;
    // the console's input mode is put back first.
    if (!gArmed.load()) {
        RestoreTerminalModes();
        return FALSE;
    }
    if (gCount.fetch_add(1) > 0) {
        if (!gEnding.exchange(true)) endNow();
        SetEvent(gStopWaiting);
        return TRUE;
    }
    win32::WatchStalledOutput();
    if (gWake) SetEvent(gWake);
    return TRUE;
}

}  // namespace

MaybeError InstallInterruptHandlers() {
    gWake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    gStopWaiting = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!gWake || !gStopWaiting) return Error("CreateEvent: " + win32::LastErrorText());
    if (!SetConsoleCtrlHandler(onControl, TRUE)) return Error("SetConsoleCtrlHandler: " + win32::LastErrorText());
    return std::nullopt;
}

void ArmInterrupts() { gArmed.store(true); }

bool Interrupted() { return gCount.load() > 0 && !gHeld.load(); }

bool InterruptArrived() { return gCount.load() > 0; }

void HoldInterrupts() { gHeld.store(true); }

std::intptr_t InterruptWaitHandle() { return gHeld.load() ? 0 : reinterpret_cast<std::intptr_t>(gWake); }

const char* InterruptSignalName() { return "INT"; }

// Children share our console and get its events from the system.
bool ChildrenShareOurGroup() { return true; }

InterruptForwarding::InterruptForwarding(int pid, bool) {
    gChild.store(static_cast<unsigned long>(pid));
    if (gEnding.load()) terminateAndAwaitTheEnd(static_cast<DWORD>(pid));
}

InterruptForwarding::~InterruptForwarding() { gChild.store(0); }

}  // namespace tw::platform

namespace tw::platform {

ExitCleanup::ExitCleanup(const std::string& path, const std::vector<std::string>& args, const std::string& what)
    : prepared_(
          new Prepared{win32::Widen(path), win32::Widen(MakeCmdLine(args)), MakeCleanupLines(what, args, "\r\n")}) {
    previous_ = gCleanup.exchange(prepared_);
}

ExitCleanup::~ExitCleanup() {
    gCleanup.store(previous_);
    // A second Ctrl+C may be running the command on the handler's thread; it
    // ends the process, so the record is left to it.
    if (gCount.load() < 2) delete prepared_;
}

// Here the id is the command's process id: a command run for our
// housekeeping is in no job object, so the second event ends it by itself.
HousekeepingGuard::HousekeepingGuard(int pid) {
    if (pid <= 0) return;
    for (int i = 0; i < kHousekeepingSlots && slot_ < 0; ++i) {
        unsigned long free = 0;
        if (gHousekeeping[i].compare_exchange_strong(free, static_cast<unsigned long>(pid))) slot_ = i;
    }
    if (gEnding.load()) terminateAndAwaitTheEnd(static_cast<DWORD>(pid));
}

HousekeepingGuard::~HousekeepingGuard() {
    if (slot_ >= 0) gHousekeeping[slot_].store(0);
}

}  // namespace tw::platform
