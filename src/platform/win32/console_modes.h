#pragma once
// What the control handler needs of the console: the input mode an
// interactive run replaced, to put back (RestoreTerminalModes in console.h),
// and the watch over writes that no reader takes.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace tw::platform::win32 {

// Remembers mode as the one to restore on input; kept before the change is
// made, so a handler running in between finds it.
void KeepInputMode(HANDLE input, DWORD mode);
// The mode is back: nothing to restore any more.
void ForgetInputMode();

// Called at the first interrupt: from then on a write to our standard output
// or error that waits kStalledOutputGrace is cut short (console_win32.cpp).
void WatchStalledOutput();

}  // namespace tw::platform::win32
