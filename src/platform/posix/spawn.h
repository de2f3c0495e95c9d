#pragma once
// Plumbing shared by the two ways a child is started on POSIX hosts (the
// plain launcher and the pseudo-terminal runner): owned descriptors, the
// system's error and signal texts, and a checked posix_spawn.
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/posix/sys_error.h"
#include "base/error.h"
#include "platform/launch.h"
#include "platform/process.h"

namespace tw::platform::posix {

// An owned descriptor, closed when replaced or at the end. Taking the number
// it already holds keeps it open.
class Fd {
public:
    Fd() = default;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1);
    // Gives the descriptor up to the caller, who closes it.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

// Takes raw, a new descriptor from `call` (negative: failed with errno), and
// keeps it off 0..2: with a standard stream of ours closed, a new descriptor
// could otherwise be taken for it, by us or by the child's dup2 moves.
MaybeError AdoptFd(Fd& fd, int raw, const char* call);

// Opens the working folder a child is to start in (O_PATH: entering it needs
// no read permission) and checks that it can be entered, so that a missing
// folder or one without search permission reads "chdir DIR: ...", not as a
// failure of the program the child would have run.
MaybeError OpenWorkDir(const std::string& dir, Fd& opened);

// The message of a working folder the child could not enter.
Error ChdirError(const std::string& dir, int err);

// A command made ready for execve: checked (PrepareLaunch), its argument and
// environment vectors built, its working folder opened. Points into the
// command, which must outlive it.
struct ExecLaunch {
    PreparedLaunch prepared;
    std::vector<char*> argv;
    std::vector<char*> envp;
    // envp's entries, or our own environment.
    char* const* env = nullptr;
    // The folder to start in; none for ours.
    Fd dir;
};

MaybeError PrepareExec(const Command& cmd, ExecLaunch& launch);

// "signal: " and the signal's name in lower case ("signal: killed").
std::string SignalText(int sig);

// The file actions and attributes of one posix_spawn. A step that fails is
// kept, and Start reports the first one by the call's name instead of
// starting a child with part of its set-up.
class Spawn {
public:
    Spawn();
    ~Spawn();
    Spawn(const Spawn&) = delete;
    Spawn& operator=(const Spawn&) = delete;

    void Open(int fd, const char* path, int flags);
    void Dup2(int from, int to);
    void Fchdir(int dirFd);
    void CloseFrom(int lowest);
    void SigDefault(const sigset_t& set);
    void SigMask(const sigset_t& set);
    void Pgroup(pid_t group);
    void Flags(short flags);

    // The set-up error, if any; otherwise posix_spawn's own result (0 or an
    // errno value) in *rc and the child in *pid.
    MaybeError Start(pid_t* pid, int* rc, const char* path, char* const* argv, char* const* envp);

private:
    void note(const char* call, int rc);

    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
    bool haveActions_ = false;
    bool haveAttr_ = false;
    MaybeError failed_;
};

}  // namespace tw::platform::posix
