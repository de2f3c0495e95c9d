#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/tcp.h"

namespace tw::platform {

void TcpSocket::close() {
    if (valid_) ::close(sock_);
    valid_ = false;
}

namespace {

// connect() interrupted by a signal goes on in the background; wait for its end.
int connectRetrying(int fd, const sockaddr* addr, socklen_t len) {
    if (::connect(fd, addr, len) == 0) return 0;
    if (errno != EINTR) return errno;
    pollfd p{fd, POLLOUT, 0};
    while (::poll(&p, 1, -1) < 0)
        if (errno != EINTR) return errno;
    int soErr = 0;
    socklen_t l = sizeof(soErr);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &l) < 0) return errno;
    return soErr;
}

}  // namespace

Result<TcpSocket> tcpConnect(const std::string& host, uint16_t port) {
    std::string address = host + ":" + std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        std::string reason = rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc);
        return Error("dial tcp " + address + ": lookup " + host + ": " + reason);
    }
    int lastErr = 0;
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            lastErr = errno;
            continue;
        }
        int err = connectRetrying(fd, ai->ai_addr, ai->ai_addrlen);
        if (err == 0) {
            ::freeaddrinfo(list);
            // The handshake is many small messages back and forth; do not let
            // them wait for acknowledgements.
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            return TcpSocket(fd);
        }
        lastErr = err;
        ::close(fd);
    }
    ::freeaddrinfo(list);
    return Error("dial tcp " + address + ": connect: " + std::strerror(lastErr ? lastErr : ECONNREFUSED));
}

MaybeError waitSocket(const TcpSocket& sock, bool forRead, bool forWrite) {
    pollfd p{sock.native(), 0, 0};
    if (forRead) p.events |= POLLIN;
    if (forWrite) p.events |= POLLOUT;
    if (!p.events) p.events = POLLIN;
    for (;;) {
        int rc = ::poll(&p, 1, -1);
        if (rc > 0) return std::nullopt;
        if (rc < 0 && errno != EINTR) return Error(std::string("wait on connection: ") + std::strerror(errno));
    }
}

}  // namespace tw::platform
