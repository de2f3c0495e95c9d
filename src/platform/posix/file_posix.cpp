#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "base/text.h"
#include "platform/file.h"
#include "platform/posix/spawn.h"

namespace tw::platform {

namespace {

// Names taken by someone else in a row before we give up.
constexpr unsigned kNameAttempts = 100;

// A hidden name beside path that no other writer picks at the same moment:
// our process and a clock reading, changed on every attempt.
std::string temporaryName(const std::string& path, unsigned attempt) {
    size_t base = path.rfind('/');
    base = base == std::string::npos ? 0 : base + 1;
    auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    char suffix[48];
    (void)std::snprintf(suffix, sizeof suffix, ".%ld.%llx", static_cast<long>(::getpid()),
                        static_cast<unsigned long long>(ticks) + attempt);
    return path.substr(0, base) + "." + path.substr(base) + suffix;
}

MaybeError writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return posix::SysError("write", errno);
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return std::nullopt;
}

}  // namespace

MaybeError WriteFileAtomically(const std::string& path, std::string_view data) {
    if (tw::HoldsNul(path)) return posix::SysError("open", EINVAL);
    std::string temp;
    int fd = -1;
    for (unsigned attempt = 0; fd < 0; ++attempt) {
        temp = temporaryName(path, attempt);
        // Exclusive: whatever already sits at the name, a planted link
        // included, is never opened. 0666 and the umask, as for any new file.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt + 1 == kNameAttempts)) return posix::SysError("open", errno);
    }
    MaybeError err = writeAll(fd, data);
    // Linux releases the descriptor even when close is interrupted.
    if (::close(fd) != 0 && errno != EINTR && !err) err = posix::SysError("close", errno);
    // rename replaces the name itself: a link there is not followed.
    if (!err && ::rename(temp.c_str(), path.c_str()) != 0) err = posix::SysError("rename", errno);
    if (err && ::unlink(temp.c_str()) != 0) {
        int unlinkErr = errno;
        if (unlinkErr != ENOENT) err = Error(err->Text() + " (unlink " + temp + ": " + ErrnoText(unlinkErr) + ")");
    }
    return err;
}

}  // namespace tw::platform
