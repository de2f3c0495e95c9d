// Outgoing TCP over Winsock, started once for the life of the process.
#define WIN32_LEAN_AND_MEAN
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <mutex>

#include "platform/tcp.h"
#include "platform/win32/wide.h"

namespace tw::platform {

namespace {

MaybeError startWinsock() {
    static std::once_flag once;
    static int rc = 0;
    std::call_once(once, [] {
        WSADATA data;
        rc = WSAStartup(MAKEWORD(2, 2), &data);
    });
    if (rc != 0) return Error("winsock: " + win32::ErrorText(static_cast<uint32_t>(rc)));
    return std::nullopt;
}

std::string wsaText(int code) { return win32::ErrorText(static_cast<uint32_t>(code)); }

}  // namespace

void TcpSocket::close() {
    if (valid_) ::closesocket(static_cast<SOCKET>(sock_));
    valid_ = false;
}

Result<TcpSocket> tcpConnect(const std::string& host, uint16_t port) {
    std::string address = host + ":" + std::to_string(port);
    if (auto err = startWinsock()) return *err;
    addrinfoW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfoW* list = nullptr;
    std::wstring whost = win32::Widen(host);
    std::wstring service = std::to_wstring(port);
    int rc = GetAddrInfoW(whost.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) return Error("dial tcp " + address + ": lookup " + host + ": " + wsaText(rc));
    int lastErr = 0;
    for (addrinfoW* ai = list; ai; ai = ai->ai_next) {
        // Not inheritable: a child started meanwhile must not keep the
        // connection open.
        SOCKET s = WSASocketW(ai->ai_family, ai->ai_socktype, ai->ai_protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
        if (s == INVALID_SOCKET) {
            lastErr = WSAGetLastError();
            continue;
        }
        if (::connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) == 0) {
            FreeAddrInfoW(list);
            // The handshake is many small messages back and forth.
            BOOL one = TRUE;
            ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
            return TcpSocket(static_cast<NativeSocket>(s));
        }
        lastErr = WSAGetLastError();
        ::closesocket(s);
    }
    FreeAddrInfoW(list);
    return Error("dial tcp " + address + ": connect: " + wsaText(lastErr ? lastErr : WSAECONNREFUSED));
}

MaybeError waitSocket(const TcpSocket& sock, bool forRead, bool forWrite) {
    if (!forRead && !forWrite) forRead = true;
    SOCKET s = static_cast<SOCKET>(sock.native());
    fd_set rd, wr, ex;
    FD_ZERO(&rd);
    FD_ZERO(&wr);
    FD_ZERO(&ex);
    if (forRead) FD_SET(s, &rd);
    if (forWrite) FD_SET(s, &wr);
    FD_SET(s, &ex);
    // An error or hang-up shows as readable or exceptional; the next read or
    // write reports it.
    if (::select(0, &rd, &wr, &ex, nullptr) == SOCKET_ERROR)
        return Error("wait on connection: " + wsaText(WSAGetLastError()));
    return std::nullopt;
}

}  // namespace tw::platform
