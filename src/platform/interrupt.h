#pragma once
// Ctrl-C and termination requests (SIGINT, SIGTERM, SIGHUP, SIGQUIT).
//
// Before the first job starts, an interrupt ends us at once: nothing is
// running that would need cleaning up. Once jobs run, the first interrupt is
// recorded and passed on to the running child (see below), the entry
// fails, and the job's failure path (finalize entries and jobs) still runs;
// those entries are not interrupted by it. A second interrupt kills the
// running child (its whole group where it leads one, so a child that traps
// signals goes too) and our housekeeping commands, and ends us with status 1:
// at once, or after the exit clean-up of the running entry, whose wait a
// third interrupt cuts short. A run during which an interrupt arrived never
// ends with status 0.
//
// Windows: console control events (Ctrl+C, Ctrl+Break) take the place of the
// signals. Children share our console and receive them from the system, so
// nothing is forwarded there; each runs in a job object, which the second
// event (and our own exit) ends with everything the child started.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace tw::platform {

// Installs the handlers and ignores SIGPIPE, so a write to a reader that went
// away is an error of that write; called once from main before anything else
// runs. A signal ignored when we were started (nohup) is left ignored.
MaybeError InstallInterruptHandlers();

// From here on the first interrupt no longer ends us but makes the running
// entry fail. Called when the first job starts; calling it again is harmless.
void ArmInterrupts();

// True once an interrupt has arrived while armed, until HoldInterrupts.
bool Interrupted();

// True once an interrupt has arrived while armed, held or not: the run has
// failed, wherever the interrupt landed.
bool InterruptArrived();

// The failure path is running: a first interrupt is neither forwarded nor
// reported by Interrupted() any more; a second one still ends us.
void HoldInterrupts();

// For waits on sockets and pipes that must end at the first interrupt: a
// descriptor (POSIX: the read end of a pipe the handler writes to) or an event
// handle (Windows) that becomes ready once an interrupt counts for
// Interrupted() and stays ready. -1 (POSIX) or 0 (Windows) while interrupts
// are held: the failure path's own waits are not ended by one.
std::intptr_t InterruptWaitHandle();

// The SSH name of the first interrupt's signal ("INT", "TERM", ...), to pass
// it on to a remote command; "INT" for Ctrl+C and Ctrl+Break on Windows.
const char* InterruptSignalName();

// Whether a child should stay in our process group. At a terminal, with us
// in its foreground group, it should: the terminal sends Ctrl-C to the whole
// group, and a child that asks for a password on /dev/tty would be stopped
// outside it. Elsewhere (under a supervisor, in CI, as a background job) a
// child leads a group of its own, so that an interrupt can be passed on to
// everything it started.
bool ChildrenShareOurGroup();

// While one lives, interrupts are forwarded to the running child: to its
// whole group when it leads one (ownGroup), else to it alone and only those
// the terminal did not already send it. If one arrived before the child was
// registered, the child receives it at once. Should the second interrupt
// already be ending us, the child is killed at once and the constructor does
// not return.
class InterruptForwarding {
public:
    InterruptForwarding(int pid, bool ownGroup);
    ~InterruptForwarding();
    InterruptForwarding(const InterruptForwarding&) = delete;
    InterruptForwarding& operator=(const InterruptForwarding&) = delete;
};

// While one lives, the second interrupt runs this command after it has killed
// the running child, and waits for it up to kExitCleanupLimit before ending
// us: for what outlives the child (a container runs on when its client is
// killed). The program is a path as the launcher found it; the command gets
// our environment, the null device as input and output, and our standard
// error. The one made last counts.
//
// `what` names what the command removes ("container NAME"), for the lines
// the wait prints on our standard error: one saying what we wait for, and,
// when the wait ends early (a further interrupt, which kills the command) or
// runs out, one naming what may be left and the command that removes it.
// POSIX: the command leads a process group of its own, so a Ctrl-C at the
// terminal reaches us and not it.
class ExitCleanup {
public:
    ExitCleanup(const std::string& path, const std::vector<std::string>& args, const std::string& what);
    ~ExitCleanup();
    ExitCleanup(const ExitCleanup&) = delete;
    ExitCleanup& operator=(const ExitCleanup&) = delete;

    struct Prepared;

private:
    Prepared* prepared_;
    Prepared* previous_;
};

// While one lives, pgid is the process group of a command we run for our own
// housekeeping (a `docker stop`, a `docker rm`): the second interrupt kills
// that group with the running child, so none outlives the run. Made once the
// command runs and leads its group; should the second interrupt already be
// ending us, the group is killed at once and the constructor does not return
// (we end on the thread handling the interrupt). Up to kHousekeepingSlots
// groups are known at a time; one made beyond that is not. Windows: pgid is
// the command's process id, ended alone (such a command is in no job object).
class HousekeepingGuard {
public:
    explicit HousekeepingGuard(int pgid);
    ~HousekeepingGuard();
    HousekeepingGuard(const HousekeepingGuard&) = delete;
    HousekeepingGuard& operator=(const HousekeepingGuard&) = delete;

private:
    int slot_ = -1;
};

constexpr int kHousekeepingSlots = 8;

constexpr std::chrono::seconds kExitCleanupLimit{10};

}  // namespace tw::platform
