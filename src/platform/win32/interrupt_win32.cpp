// Ctrl+C and Ctrl+Break arrive as console control events, on a thread the
// system starts for them. A child started without a process group of its
// own shares our console and gets the same event from the system, so there
// is nothing to pass on: the counting below only decides whether we go on.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>

#include "platform/console.h"
#include "platform/interrupt.h"

namespace tw::platform {

namespace {

std::atomic<int> gCount{0};
std::atomic<bool> gArmed{false};
std::atomic<bool> gHeld{false};

BOOL WINAPI onControl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    // FALSE hands the event to the default handler, which ends the process;
    // the console's input mode is put back first.
    if (!gArmed.load() || gCount.fetch_add(1) > 0) {
        RestoreTerminalModes();
        return FALSE;
    }
    return TRUE;
}

}  // namespace

void InstallInterruptHandlers() { SetConsoleCtrlHandler(onControl, TRUE); }

void ArmInterrupts() { gArmed.store(true); }

bool Interrupted() { return gCount.load() > 0 && !gHeld.load(); }

void HoldInterrupts() { gHeld.store(true); }

// Children share our console and get its events from the system.
bool ChildrenShareOurGroup() { return true; }

InterruptForwarding::InterruptForwarding(int, bool) {}

InterruptForwarding::~InterruptForwarding() = default;

}  // namespace tw::platform
