#pragma once
// The console input mode an interactive run replaced, kept where the
// control handler can put it back (RestoreTerminalModes in console.h).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace tw::platform::win32 {

// Remembers mode as the one to restore on input; kept before the change is
// made, so a handler running in between finds it.
void KeepInputMode(HANDLE input, DWORD mode);
// The mode is back: nothing to restore any more.
void ForgetInputMode();

}  // namespace tw::platform::win32
