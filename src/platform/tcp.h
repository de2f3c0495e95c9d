#pragma once
// Outgoing TCP connections for protocol libraries that drive a socket
// themselves (the SSH session), and waiting on such a socket.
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
            close();
            sock_ = o.sock_;
            valid_ = o.valid_;
            o.valid_ = false;
        }
        return *this;
    }
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;
    ~TcpSocket() { close(); }

    NativeSocket native() const { return sock_; }
    bool valid() const { return valid_; }
    void close();

private:
    NativeSocket sock_{};
    bool valid_ = false;
};

// Resolves host (names, IPv4 and IPv6 addresses alike) and connects to the
// first address that accepts, in the resolver's order. No time-out of our own:
// the operating system's connect time-out applies.
Result<TcpSocket> tcpConnect(const std::string& host, uint16_t port);

// Blocks until the socket is ready for the asked directions (or has an error
// or hang-up pending, which the next read or write then reports).
MaybeError waitSocket(const TcpSocket& sock, bool forRead, bool forWrite);

}  // namespace tw::platform
