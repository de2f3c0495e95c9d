#pragma once
// Outgoing TCP connections for protocol libraries that drive a socket
// themselves (the SSH session), and waiting on such a socket.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.h"

namespace tw::platform {

#ifdef _WIN32
using NativeSocket = std::uintptr_t;  // SOCKET
#else
using NativeSocket = int;
#endif

// Owns one connected socket; closes it when destroyed.
class TcpSocket {
public:
    TcpSocket() = default;
    explicit TcpSocket(NativeSocket s) : sock_(s), valid_(true) {}
    TcpSocket(TcpSocket&& o) noexcept : sock_(o.sock_), valid_(o.valid_) { o.valid_ = false; }
    TcpSocket& operator=(TcpSocket&& o) noexcept {
        if (this != &o) {
            Close();
            sock_ = o.sock_;
            valid_ = o.valid_;
            o.valid_ = false;
        }
        return *this;
    }
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;
    ~TcpSocket() { Close(); }

    NativeSocket Native() const { return sock_; }
    bool Valid() const { return valid_; }
    void Close();

private:
    NativeSocket sock_{};
    bool valid_ = false;
};

// How a wait ended.
enum class WaitEnd { Ready, Interrupted, TimedOut };

// Resolves host (names, IPv4 and IPv6 addresses alike) and connects to the
// first address that accepts, in the resolver's order. No time-out of our own:
// the operating system's connect time-out applies. The first interrupt
// (Interrupted(), platform/interrupt.h) ends the lookup and the connection
// attempt; the error then ends in ": interrupted". The socket is
// non-blocking.
Result<TcpSocket> TcpConnect(const std::string& host, uint16_t port);

// Blocks until the socket is ready for the asked directions (or has an error
// or hang-up pending, which the next read or write then reports), or until
// the first interrupt. No busy waiting: both are waited on together.
Result<WaitEnd> WaitSocket(const TcpSocket& sock, bool forRead, bool forWrite);

// The same for at most limit, and deaf to interrupts: for the last messages
// of a connection that is being given up after one (a second interrupt ends
// the program anyway).
Result<WaitEnd> WaitSocketFor(const TcpSocket& sock, bool forRead, bool forWrite, std::chrono::milliseconds limit);

// One recv or send on the socket, for a protocol library that drives it
// itself: the count, or minus an errno value (-EAGAIN when it would block).
long SocketRecv(NativeSocket sock, void* buf, size_t len);
long SocketSend(NativeSocket sock, const void* buf, size_t len);

// Ends both directions of the connection without closing the socket, so
// whatever still reads or writes on it sees the end at once instead of
// waiting on the peer.
void ShutdownSocket(const TcpSocket& sock);

}  // namespace tw::platform
