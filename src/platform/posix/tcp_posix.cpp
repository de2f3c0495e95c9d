/*
 * Opens outgoing TCP connections so that an interrupt can end the lookup and the connection
 * attempt. TcpConnect has resolve look the host up on a detached thread, then tries the addresses
 * one by one, each on a new non-blocking socket. Both stages block in posix::WaitFd, not in the
 * system call itself. The lookup thread and its waiter share a Lookup, whose mutex guards the
 * result and whose pipe carries the wake-up.
 */
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/posix/sys_error.h"
#include "base/text.h"

#include "platform/interrupt.h"
#include "platform/posix/fd_wait.h"
#include "platform/tcp.h"

namespace tw::platform {

void TcpSocket::Close() {
    // valid_ decides, not the number: a default socket holds 0, which is standard input, and a
    // second Close could hit a reused descriptor.
    if (valid_) ::close(sock_);
    valid_ = false;
}

namespace {

using AddrList = std::unique_ptr<addrinfo, void (*)(addrinfo*)>;

// One name lookup on a thread of its own, so that waiting for it can end at
// an interrupt; an abandoned lookup frees its result when it finishes.
struct Lookup {
    // Guards done, rc, sysErr and list, which the lookup thread writes and resolve reads.
    std::mutex mu;
    bool done = false;
    int rc = 0;
    int sysErr = 0;
    addrinfo* list = nullptr;
    int pipe[2] = {-1, -1};
    // Runs when the last of the two holders lets go, so neither can still be using the pipe or the
    // list.
    ~Lookup() {
        if (list) ::freeaddrinfo(list);
        for (int fd : pipe)
            if (fd >= 0) ::close(fd);
    }
};

Result<AddrList> resolve(const std::string& host, uint16_t port, const std::string& address) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    const std::string service = std::to_string(port);
    auto failed = [&](int rc, int sysErr) {
        std::string reason = rc == EAI_SYSTEM ? ErrnoText(sysErr) : LowerFirstLetter(::gai_strerror(rc));
        return Error("dial tcp " + address + ": lookup " + host + ": " + reason);
    };

    auto lookup = std::make_shared<Lookup>();
    bool threaded = ::pipe2(lookup->pipe, O_CLOEXEC) == 0;
    if (threaded) {
        try {
            // Captured by value, since the thread may outlive resolve and its arguments.
            std::thread([lookup, host, service, hints] {
                addrinfo* list = nullptr;
                int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
                // errno belongs to this thread, so it is saved here for the waiter, before another
                // call can change it.
                int sysErr = errno;
                {
                    std::lock_guard<std::mutex> lock(lookup->mu);
                    lookup->rc = rc;
                    lookup->sysErr = sysErr;
                    lookup->list = list;
                    lookup->done = true;
                }
                (void)!::write(lookup->pipe[1], "!", 1);
            }).detach();
        } catch (const std::system_error&) {
            // No thread could be started. The lookup then runs on the calling thread, where an
            // interrupt cannot end it.
            threaded = false;
        }
    }
    if (!threaded) {
        addrinfo* list = nullptr;
        int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
        if (rc != 0) return failed(rc, errno);
        return AddrList(list, ::freeaddrinfo);
    }
    auto w = posix::WaitFd(lookup->pipe[0], POLLIN, -1, true);
    // Declared after lookup, so the mutex is unlocked before our reference to its owner is
    // dropped.
    std::lock_guard<std::mutex> lock(lookup->mu);
    // Tests done, not how the wait ended: a lookup that finished just as the interrupt came is
    // still used.
    if (!lookup->done) {
        if (!w) return w.error();
        return Error("dial tcp " + address + ": lookup " + host + ": interrupted");
    }
    if (lookup->rc != 0) return failed(lookup->rc, lookup->sysErr);
    AddrList list(lookup->list, ::freeaddrinfo);
    // Ownership has moved to the returned list; left set, ~Lookup would free it a second time.
    lookup->list = nullptr;
    return list;
}

// Connects without blocking and waits for the outcome or an interrupt.
// Returns 0, an errno value, or -1 when interrupted.
int connectInterruptibly(int fd, const sockaddr* addr, socklen_t len, std::string& waitError) {
    if (::connect(fd, addr, len) == 0) return 0;
    // After EINTR the connection goes on in the background as with EINPROGRESS, so it is waited
    // for, not started again.
    if (errno != EINPROGRESS && errno != EINTR) return errno;
    auto w = posix::WaitFd(fd, POLLOUT, -1, true);
    if (!w) {
        // The text takes precedence in TcpConnect; EIO merely marks the attempt as failed.
        waitError = w.error().Text();
        return EIO;
    }
    if (*w == WaitEnd::Interrupted) return -1;
    // Writability signals a failed attempt as well as a made one. SO_ERROR tells them apart: 0
    // when connected, otherwise an errno value such as ECONNREFUSED.
    int soErr = 0;
    socklen_t l = sizeof(soErr);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &l) < 0) return errno;
    return soErr;
}

// Waiting for neither means waiting to read.
short pollEvents(bool forRead, bool forWrite) {
    if (!forRead && !forWrite) return POLLIN;
    return static_cast<short>((forRead ? POLLIN : 0) | (forWrite ? POLLOUT : 0));
}

}  // namespace

Result<TcpSocket> TcpConnect(const std::string& host, uint16_t port) {
    const std::string address = host + ":" + std::to_string(port);
    auto list = resolve(host, port, address);
    if (!list) return list.error();
    int lastErr = 0;
    std::string waitError;
    // A refused or unreachable address moves on to the next, while an interrupt or a failed wait
    // ends the loop. If all fail, the last error is reported: refused, then timed out, reads as
    // timed out.
    for (addrinfo* ai = list->get(); ai; ai = ai->ai_next) {
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0) {
            lastErr = errno;
            continue;
        }
        int err = connectInterruptibly(fd, ai->ai_addr, ai->ai_addrlen, waitError);
        if (err == 0) {
            // The handshake is many small messages back and forth; do not let
            // them wait for acknowledgements.
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            return TcpSocket(fd);
        }
        ::close(fd);
        if (err < 0) return Error("dial tcp " + address + ": interrupted");
        if (!waitError.empty()) return Error("dial tcp " + address + ": " + waitError);
        lastErr = err;
    }
    return Error("dial tcp " + address + ": connect: " + ErrnoText(lastErr ? lastErr : ECONNREFUSED));
}

Result<WaitEnd> WaitSocket(const TcpSocket& sock, bool forRead, bool forWrite) {
    return posix::WaitFd(sock.Native(), pollEvents(forRead, forWrite), -1, true);
}

Result<WaitEnd> WaitSocketFor(const TcpSocket& sock, bool forRead, bool forWrite, std::chrono::milliseconds limit) {
    return posix::WaitFd(sock.Native(), pollEvents(forRead, forWrite), static_cast<int>(limit.count()), false);
}

// Returns 0 when the peer has ended its side. EINTR is retried here, and EWOULDBLOCK is folded
// into EAGAIN, so callers test one value.
long SocketRecv(NativeSocket sock, void* buf, size_t len) {
    for (;;) {
        ssize_t n = ::recv(sock, buf, len, 0);
        if (n >= 0) return static_cast<long>(n);
        if (errno != EINTR) return -(errno == EWOULDBLOCK ? EAGAIN : errno);
    }
}

long SocketSend(NativeSocket sock, const void* buf, size_t len) {
    for (;;) {
        // MSG_NOSIGNAL turns a write to a broken connection into -EPIPE instead of a SIGPIPE,
        // which would end the process by default. The count may be below len; sending the rest is
        // up to the caller.
        ssize_t n = ::send(sock, buf, len, MSG_NOSIGNAL);
        if (n >= 0) return static_cast<long>(n);
        if (errno != EINTR) return -(errno == EWOULDBLOCK ? EAGAIN : errno);
    }
}

void ShutdownSocket(const TcpSocket& sock) {
    if (sock.Valid()) ::shutdown(sock.Native(), SHUT_RDWR);
}

}  // namespace tw::platform
