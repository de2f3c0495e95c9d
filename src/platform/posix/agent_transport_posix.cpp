/*
 * Connects to the SSH agent's Unix socket and wraps the descriptor in a byte stream. Connecting,
 * reading and writing share one pattern: try the call, retry on EINTR, and when it would block,
 * wait in a way an interrupt can end before trying again. The stream owns the descriptor and
 * closes it when destroyed.
 */
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/sys_error.h"
#include "base/text.h"

#include "platform/agent_transport.h"
#include "platform/environment.h"
#include "platform/posix/fd_wait.h"

namespace tw::platform {

namespace {

// The socket is non-blocking: every wait for the agent also ends at the
// first interrupt, so an agent that never answers cannot hold us.
class UnixStream : public ByteStream {
public:
    explicit UnixStream(int fd) : fd_(fd) {}
    ~UnixStream() override { ::close(fd_); }

    std::pair<size_t, MaybeError> Read(char* buf, size_t n) override {
        for (;;) {
            ssize_t k = ::recv(fd_, buf, n, 0);
            // Zero bytes without an error means the agent closed the connection, or that n was 0.
            if (k >= 0) return {static_cast<size_t>(k), std::nullopt};
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return {0, posix::SysError("read from SSH agent", errno)};
            if (auto err = wait(POLLIN, "read from")) return {0, err};
        }
    }

    // One send may take only part of the data: if it takes 4 of 10 bytes, done becomes 4 and the
    // next send offers the other 6. An error comes with the count already sent.
    std::pair<size_t, MaybeError> Write(std::string_view data) override {
        size_t done = 0;
        while (done < data.size()) {
            // MSG_NOSIGNAL: an agent that went away is an error, not SIGPIPE.
            ssize_t k = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (k < 0) {
                if (errno == EINTR) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    return {done, posix::SysError("write to SSH agent", errno)};
                if (auto err = wait(POLLOUT, "write to")) return {done, err};
                continue;
            }
            done += static_cast<size_t>(k);
        }
        return {done, std::nullopt};
    }

private:
    MaybeError wait(short events, const char* what) {
        auto w = posix::WaitFd(fd_, events, -1, true);
        if (!w) return w.error();
        if (*w == WaitEnd::Interrupted) return Error(std::string(what) + " SSH agent: interrupted");
        // No more is checked here: the caller repeats its recv or send, which reports a hang-up or
        // socket error itself.
        return std::nullopt;
    }

    int fd_;
};

}  // namespace

Result<std::unique_ptr<ByteStream>> newAgentConnection() {
    auto path = Getenv("SSH_AUTH_SOCK");
    if (!path || path->empty())
        return Error("no SSH agent: SSH_AUTH_SOCK is not set (start ssh-agent and add a key with ssh-add)");

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The >= keeps a byte for the closing NUL, which the zeroed addr supplies: a 108-byte sun_path
    // takes at most 107 characters.
    if (path->size() >= sizeof(addr.sun_path)) return Error("open " + *path + ": socket path too long");
    std::memcpy(addr.sun_path, path->data(), path->size());  // NOLINT(clang-analyzer-cplusplus.InnerPointer)

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Error("open " + *path + ": " + ErrnoText(errno));
    for (;;) {
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) break;
        // Kept at once, since the wait and close below may change errno.
        int e = errno;
        if (e == EINTR) continue;
        // The agent's queue of connections is full: it may free up soon.
        // Look again every 10 ms; an interrupt ends the waiting.
        if (e == EAGAIN) {
            // The socket is still unconnected, so there is no descriptor to watch for room, only a
            // pause.
            auto w = posix::WaitFd(-1, 0, 10, true);
            if (w && *w != WaitEnd::Interrupted) continue;
            ::close(fd);
            return Error("open " + *path + ": " + (w ? std::string("interrupted") : w.error().Text()));
        }
        ::close(fd);
        return Error("open " + *path + ": " + ErrnoText(e) + " (is the SSH agent named by SSH_AUTH_SOCK running?)");
    }
    return std::unique_ptr<ByteStream>(new UnixStream(fd));
}

}  // namespace tw::platform
