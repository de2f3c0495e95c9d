// Ctrl+C and Ctrl+Break arrive as console control events, on a thread the
// system starts for them. A child started without a process group of its
// own shares our console and our group, so it gets every event we get, from
// the keyboard or sent to our group, from the system: there is nothing to
// pass on, and the counting below only decides whether we go on. A run
// without a console gets no events at all. On the second event the running
// child's job (process_tree.h), or the child alone where it is in none, is
// terminated with us, in case it ignores the event.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <string>

#include "platform/console.h"
#include "platform/interrupt.h"
#include "platform/win32/console_modes.h"
#include "platform/win32/process_tree.h"
#include "platform/win32/wide.h"
#include "platform/windows_cmdline.h"

namespace tw::platform {

struct ExitCleanup::Prepared {
    std::wstring application;
    std::wstring commandLine;
};

namespace {

std::atomic<ExitCleanup::Prepared*> gCleanup{nullptr};

// The handler runs on a thread of its own, so it may start a process.
void runCleanup(ExitCleanup::Prepared& c) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(c.application.c_str(), c.commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi))
        return;
    CloseHandle(pi.hThread);
    if (WaitForSingleObject(pi.hProcess, static_cast<DWORD>(std::chrono::milliseconds(kExitCleanupLimit).count())) !=
        WAIT_OBJECT_0)
        TerminateProcess(pi.hProcess, 1);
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

[[noreturn]] void endNow() {
    RestoreTerminalModes();
    win32::TerminateRunningTree();
    if (DWORD pid = gChild.load()) {
        if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
            TerminateProcess(h, 1);
            CloseHandle(h);
        }
    }
    if (ExitCleanup::Prepared* cleanup = gCleanup.load()) runCleanup(*cleanup);
    ExitProcess(1);
}

BOOL WINAPI onControl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    // FALSE hands the event to the default handler, which ends the process;
    // the console's input mode is put back first.
    if (!gArmed.load()) {
        RestoreTerminalModes();
        return FALSE;
    }
    if (gCount.fetch_add(1) > 0) endNow();
    win32::WatchStalledOutput();
    if (gWake) SetEvent(gWake);
    return TRUE;
}

}  // namespace

MaybeError InstallInterruptHandlers() {
    gWake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!gWake) return Error("CreateEvent: " + win32::LastErrorText());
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

InterruptForwarding::InterruptForwarding(int pid, bool) { gChild.store(static_cast<unsigned long>(pid)); }

InterruptForwarding::~InterruptForwarding() { gChild.store(0); }

}  // namespace tw::platform

namespace tw::platform {

ExitCleanup::ExitCleanup(const std::string& path, const std::vector<std::string>& args)
    : prepared_(new Prepared{win32::Widen(path), win32::Widen(MakeCmdLine(args))}) {
    previous_ = gCleanup.exchange(prepared_);
}

ExitCleanup::~ExitCleanup() {
    gCleanup.store(previous_);
    // A second Ctrl+C may be running the command on the handler's thread; it
    // ends the process, so the record is left to it.
    if (gCount.load() < 2) delete prepared_;
}

}  // namespace tw::platform
