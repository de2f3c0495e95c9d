/*
 * Turns a Command into what an exec needs and collects the steps of a posix_spawn. PrepareExec
 * checks the command, builds null-terminated vectors that point into it and opens the working
 * folder, while Spawn gathers file actions and attributes that Start launches with. Failures come
 * back as values, and once one Spawn step has failed the later ones do nothing. The child performs
 * file actions in the order they were added, so callers must add them in the order they depend on
 * each other.
 */
#include "platform/posix/spawn.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>

#include "base/text.h"

namespace tw::platform::posix {

void Fd::reset(int fd) {
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

MaybeError AdoptFd(Fd& fd, int raw, const char* call) {
    if (raw < 0) return SysError(call, errno);
    // Owned before the fcntl below, so a failure there still leaves raw with an owner to close it.
    fd.reset(raw);
    if (raw > 2) return std::nullopt;
    // The copy gets the lowest free number from 3 up. With raw 1 and 3 taken it becomes 4, and the
    // reset that follows closes 1.
    int moved = ::fcntl(raw, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return SysError("fcntl", errno);
    fd.reset(moved);
    return std::nullopt;
}

Error ChdirError(const std::string& dir, int err) { return Error("chdir " + dir + ": " + ErrnoText(err)); }

MaybeError OpenWorkDir(const std::string& dir, Fd& opened) {
    // c_str() would end at the NUL, and a shorter, different path would be opened.
    if (tw::HoldsNul(dir)) return Error("chdir: directory name contains NUL");
    int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return ChdirError(dir, errno);
    if (auto err = AdoptFd(opened, fd, "open")) return err;
    // Looking up "." in it takes the search permission that entering takes.
    if (::faccessat(opened.get(), ".", X_OK, AT_EACCESS) != 0) return ChdirError(dir, errno);
    return std::nullopt;
}

MaybeError PrepareExec(const Command& cmd, ExecLaunch& launch) {
    auto prepared = PrepareLaunch(cmd);
    if (!prepared) return prepared.error();
    launch.prepared = std::move(*prepared);
    // execve only reads them.
    launch.argv.reserve(cmd.Args.size() + 1);
    for (const auto& a : cmd.Args) launch.argv.push_back(const_cast<char*>(a.c_str()));
    launch.argv.push_back(nullptr);
    launch.env = environ;
    // An own environment that is empty still yields a vector holding the null pointer, so the
    // child gets no variables instead of ours.
    if (launch.prepared.ownEnvironment) {
        launch.envp.reserve(launch.prepared.env.size() + 1);
        for (const std::string* e : launch.prepared.env) launch.envp.push_back(const_cast<char*>(e->c_str()));
        launch.envp.push_back(nullptr);
        launch.env = launch.envp.data();
    }
    // Opening the folder here tells a missing one apart from a missing
    // program, which the child's chdir and exec would both report as ENOENT.
    // "." is where the child starts anyway.
    if (!cmd.Dir.empty() && cmd.Dir != ".") return OpenWorkDir(cmd.Dir, launch.dir);
    return std::nullopt;
}

std::string SignalText(int sig) {
    const char* name = ::strsignal(sig);
    return "signal: " + (name ? LowerFirstLetter(name) : std::to_string(sig));
}

Spawn::Spawn() {
    note("posix_spawn_file_actions_init", posix_spawn_file_actions_init(&actions_));
    // Each successful init is recorded by itself, because destroying an object that was never
    // initialised is undefined.
    haveActions_ = !failed_;
    if (failed_) return;
    note("posix_spawnattr_init", posix_spawnattr_init(&attr_));
    haveAttr_ = !failed_;
}

Spawn::~Spawn() {
    if (haveAttr_) posix_spawnattr_destroy(&attr_);
    if (haveActions_) posix_spawn_file_actions_destroy(&actions_);
}

// The posix_spawn family returns its error number instead of setting errno, so rc goes into the
// message directly.
void Spawn::note(const char* call, int rc) {
    if (rc != 0 && !failed_) failed_ = SysError(call, rc);
}

void Spawn::Open(int fd, const char* path, int flags) {
    if (!failed_)
        note("posix_spawn_file_actions_addopen", posix_spawn_file_actions_addopen(&actions_, fd, path, flags, 0));
}

void Spawn::Dup2(int from, int to) {
    if (!failed_) note("posix_spawn_file_actions_adddup2", posix_spawn_file_actions_adddup2(&actions_, from, to));
}

// Later actions with a relative path, and a relative program path, are resolved from dirFd.
void Spawn::Fchdir(int dirFd) {
    if (!failed_)
        note("posix_spawn_file_actions_addfchdir_np", posix_spawn_file_actions_addfchdir_np(&actions_, dirFd));
}

// Add this after the actions that use descriptors from lowest up, or they find them closed.
void Spawn::CloseFrom(int lowest) {
    if (!failed_)
        note("posix_spawn_file_actions_addclosefrom_np", posix_spawn_file_actions_addclosefrom_np(&actions_, lowest));
}

void Spawn::SigDefault(const sigset_t& set) {
    if (!failed_) note("posix_spawnattr_setsigdefault", posix_spawnattr_setsigdefault(&attr_, &set));
}

void Spawn::SigMask(const sigset_t& set) {
    if (!failed_) note("posix_spawnattr_setsigmask", posix_spawnattr_setsigmask(&attr_, &set));
}

void Spawn::Pgroup(pid_t group) {
    if (!failed_) note("posix_spawnattr_setpgroup", posix_spawnattr_setpgroup(&attr_, group));
}

// Signal defaults, mask and group take effect only with their POSIX_SPAWN_SET... bits given here.
// Each call replaces the whole set, so pass the bits together.
void Spawn::Flags(short flags) {
    if (!failed_) note("posix_spawnattr_setflags", posix_spawnattr_setflags(&attr_, flags));
}

// On a set-up error *rc and *pid stay untouched, so check the returned value before reading them.
MaybeError Spawn::Start(pid_t* pid, int* rc, const char* path, char* const* argv, char* const* envp) {
    if (failed_) return failed_;
    *rc = ::posix_spawn(pid, path, &actions_, &attr_, argv, envp);
    return std::nullopt;
}

}  // namespace tw::platform::posix
