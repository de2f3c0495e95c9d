// Ctrl+C and Ctrl+Break arrive as console control events, on a thread the
// system starts for them. A child started without a process group of its
// own shares our console and gets the same event from the system, so there
// is nothing to pass on: the counting below only decides whether we go on.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>

#include "platform/interrupt.h"

namespace tw::platform {

namespace {

std::atomic<int> gCount{0};
std::atomic<bool> gArmed{false};
std::atomic<bool> gHeld{false};
// Set by the first counted event: waits that watch it (InterruptWaitHandle)
// end at once from then on.
HANDLE gWake = nullptr;

BOOL WINAPI onControl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    // FALSE hands the event to the default handler, which ends the process.
    if (!gArmed.load()) return FALSE;
    if (gCount.fetch_add(1) > 0) return FALSE;
    if (gWake) SetEvent(gWake);
    return TRUE;
}

}  // namespace

void InstallInterruptHandlers() {
    gWake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onControl, TRUE);
}

void ArmInterrupts() { gArmed.store(true); }

bool Interrupted() { return gCount.load() > 0 && !gHeld.load(); }

void HoldInterrupts() { gHeld.store(true); }

std::intptr_t InterruptWaitHandle() { return gHeld.load() ? 0 : reinterpret_cast<std::intptr_t>(gWake); }

const char* InterruptSignalName() { return "INT"; }

// Children share our console and get its events from the system.
bool ChildrenShareOurGroup() { return true; }

InterruptForwarding::InterruptForwarding(int, bool) {}

InterruptForwarding::~InterruptForwarding() = default;

}  // namespace tw::platform
