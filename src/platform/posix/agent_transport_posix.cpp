#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/agent_transport.h"
#include "platform/environment.h"

namespace tw::platform {

namespace {

class UnixStream : public ByteStream {
public:
    explicit UnixStream(int fd) : fd_(fd) {}
    ~UnixStream() override { ::close(fd_); }

    std::pair<size_t, MaybeError> Read(char* buf, size_t n) override {
        for (;;) {
            ssize_t k = ::recv(fd_, buf, n, 0);
            if (k >= 0) return {static_cast<size_t>(k), std::nullopt};
            if (errno == EINTR) continue;
            return {0, Error(std::string("read from SSH agent: ") + std::strerror(errno))};
        }
    }

    std::pair<size_t, MaybeError> Write(std::string_view data) override {
        size_t done = 0;
        while (done < data.size()) {
            // MSG_NOSIGNAL: an agent that went away is an error, not SIGPIPE.
            ssize_t k = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (k < 0) {
                if (errno == EINTR) continue;
                return {done, Error(std::string("write to SSH agent: ") + std::strerror(errno))};
            }
            done += static_cast<size_t>(k);
        }
        return {done, std::nullopt};
    }

private:
    int fd_;
};

}  // namespace

Result<std::unique_ptr<ByteStream>> newAgentConnection() {
    auto path = Getenv("SSH_AUTH_SOCK");
    if (!path || path->empty())
        return Error("no SSH agent: SSH_AUTH_SOCK is not set (start ssh-agent and add a key with ssh-add)");

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path->size() >= sizeof(addr.sun_path))
        return Error("open " + *path + ": socket path too long");
    std::memcpy(addr.sun_path, path->data(), path->size());

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Error("open " + *path + ": " + std::strerror(errno));
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        int e = errno;
        ::close(fd);
        return Error("open " + *path + ": " + std::strerror(e) + " (is the SSH agent named by SSH_AUTH_SOCK running?)");
    }
    return std::unique_ptr<ByteStream>(new UnixStream(fd));
}

}  // namespace tw::platform
