// Console control events (Ctrl-C, Ctrl-Break, closing the console) are not
// handled yet: the default handling ends the process as before. The place
// for them is SetConsoleCtrlHandler, whose handler runs on a thread of its
// own and must do what the POSIX signal handler does.
#include "platform/interrupt.h"

namespace tw::platform {

void InstallInterruptHandlers() {}
void ArmInterrupts() {}
bool Interrupted() { return false; }
void HoldInterrupts() {}
InterruptForwarding::InterruptForwarding(int) {}
InterruptForwarding::~InterruptForwarding() = default;

}  // namespace tw::platform
