// Outgoing TCP over Winsock, started once for the life of the process. Waits
// use an event bound to the socket (WSAEventSelect), so that they can wait on
// the interrupt's event at the same time.
#define WIN32_LEAN_AND_MEAN
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/interrupt.h"
#include "platform/tcp.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide.h"

namespace tw::platform {

namespace {

using win32::OwnedHandle;

// Returns the outcome of the first call each time: rc is static and call_once holds concurrent
// callers until it is set, so a failed start is reported again and not retried.
MaybeError startWinsock() {
    static std::once_flag once;
    static int rc = 0;
    std::call_once(once, [] {
        WSADATA data;
        // WSAStartup hands back its error code directly; WSAGetLastError is not usable until it
        // has succeeded.
        rc = WSAStartup(MAKEWORD(2, 2), &data);
    });
    if (rc != 0) return Error("winsock: " + win32::ErrorText(static_cast<uint32_t>(rc)));
    return std::nullopt;
}

std::string wsaText(int code) { return win32::ErrorText(static_cast<uint32_t>(code)); }

// Waits for one of two handles, the second being the interrupt's event
// (skipped when null). Ready means the first.
Result<WaitEnd> waitHandles(HANDLE first, bool interruptible, DWORD limitMs) {
    HANDLE wake = interruptible ? reinterpret_cast<HANDLE>(InterruptWaitHandle()) : nullptr;
    // Asked before the wait too, so an interrupt that is already pending wins over a socket or
    // lookup that is ready.
    if (interruptible && Interrupted()) return WaitEnd::Interrupted;
    HANDLE both[2] = {first, wake};
    for (;;) {
        // A null wake handle shrinks the wait to the first handle. When both are signaled the
        // lower index is reported, so Ready wins here.
        DWORD rc = WaitForMultipleObjects(wake ? 2 : 1, both, FALSE, limitMs);
        if (rc == WAIT_OBJECT_0) return WaitEnd::Ready;
        if (rc == WAIT_TIMEOUT) return WaitEnd::TimedOut;
        if (rc == WAIT_OBJECT_0 + 1) {
            if (Interrupted()) return WaitEnd::Interrupted;
            // Set once and never reset: held interrupts must not make this spin.
            wake = nullptr;
            // Waits again with the full limitMs. The interruptible waits in this file pass
            // INFINITE, so no time limit is stretched by this.
            continue;
        }
        return Error("wait on connection: " + win32::LastErrorText());
    }
}

// Whether the socket is ready now for the asked directions, without waiting.
bool readyNow(SOCKET s, bool forRead, bool forWrite) {
    fd_set rd, wr, ex;
    FD_ZERO(&rd);
    FD_ZERO(&wr);
    FD_ZERO(&ex);
    if (forRead) FD_SET(s, &rd);
    if (forWrite) FD_SET(s, &wr);
    // Winsock reports a failed connect in the exception set, so a refused connection ends the wait
    // as well.
    FD_SET(s, &ex);
    timeval zero{0, 0};
    // An error from select (-1) also counts as ready; the socket call that follows then meets the
    // error itself.
    return ::select(0, &rd, &wr, &ex, &zero) != 0;
}

// Binds a new event to the socket for one wait and unbinds it afterwards. Ready means only that
// something happened, possibly a close or a failure; the caller learns which from its next socket
// call.
Result<WaitEnd> waitOn(SOCKET s, long events, DWORD limitMs, bool interruptible) {
    WSAEVENT ev = WSACreateEvent();
    if (ev == WSA_INVALID_EVENT) return Error("wait on connection: " + wsaText(WSAGetLastError()));
    // Leaves the socket non-blocking, as libssh2 drives it.
    if (WSAEventSelect(s, ev, events | FD_CLOSE) == SOCKET_ERROR) {
        // Saved first, because WSACloseEvent may overwrite the last error.
        int e = WSAGetLastError();
        WSACloseEvent(ev);
        return Error("wait on connection: " + wsaText(e));
    }
    // FD_WRITE is recorded only after a send that would have blocked; a
    // socket that is writable already would never signal it.
    Result<WaitEnd> result = WaitEnd::Ready;
    // Checked after the event is bound: data arriving between the check and the wait still signals
    // the event, where the opposite order could miss it.
    if (!readyNow(s, events & FD_READ, events & (FD_WRITE | FD_CONNECT)))
        result = waitHandles(ev, interruptible, limitMs);
    // Unbound before the event is closed, so the socket never refers to a closed handle. This does
    // not bring back blocking mode.
    WSAEventSelect(s, nullptr, 0);
    WSACloseEvent(ev);
    return result;
}

// One name lookup on a thread of its own, so that waiting for it can end at
// an interrupt; an abandoned lookup frees its result when it finishes.
struct Lookup {
    // Guards done, rc and list, which the lookup thread writes and resolve reads.
    std::mutex mu;
    bool done = false;
    int rc = 0;
    addrinfoW* list = nullptr;
    // Manual reset and unsignaled at first, so it stays signaled once the lookup has finished,
    // even if nobody was waiting yet.
    OwnedHandle finished{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    // Runs when the last shared_ptr goes, whether that is resolve's or the thread's; list is still
    // set only if resolve did not take it.
    ~Lookup() {
        if (list) FreeAddrInfoW(list);
    }
};

using AddrList = std::unique_ptr<addrinfoW, void (*)(addrinfoW*)>;

// Runs the lookup on a detached thread and waits for it or an interrupt. Without an event or a
// thread it does the same lookup on the calling thread, where an interrupt cannot end it.
Result<AddrList> resolve(const std::string& host, uint16_t port, const std::string& address) {
    addrinfoW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    const std::wstring whost = win32::Widen(host);
    const std::wstring service = std::to_wstring(port);
    auto failed = [&](int rc) { return Error("dial tcp " + address + ": lookup " + host + ": " + wsaText(rc)); };

    auto lookup = std::make_shared<Lookup>();
    bool threaded = static_cast<bool>(lookup->finished);
    if (threaded) {
        try {
            // Everything is captured by value, since the thread may outlive this call after an
            // interrupt.
            std::thread([lookup, whost, service, hints] {
                addrinfoW* list = nullptr;
                int rc = GetAddrInfoW(whost.c_str(), service.c_str(), &hints, &list);
                std::lock_guard<std::mutex> lock(lookup->mu);
                lookup->rc = rc;
                lookup->list = list;
                lookup->done = true;
                // Signaled with the lock held; a waiter that wakes at once blocks on mu until the
                // results are in place and the lock is released.
                SetEvent(lookup->finished.get());
            }).detach();
        } catch (const std::system_error&) {
            // std::thread throws this when no thread can be started; the lookup below takes over.
            threaded = false;
        }
    }
    if (!threaded) {
        addrinfoW* list = nullptr;
        int rc = GetAddrInfoW(whost.c_str(), service.c_str(), &hints, &list);
        if (rc != 0) return failed(rc);
        return AddrList(list, FreeAddrInfoW);
    }
    auto w = waitHandles(lookup->finished.get(), true, INFINITE);
    std::lock_guard<std::mutex> lock(lookup->mu);
    // done decides, not the outcome of the wait: a lookup that finished just as the interrupt came
    // is still used.
    if (!lookup->done) {
        if (!w) return w.error();
        return Error("dial tcp " + address + ": lookup " + host + ": interrupted");
    }
    if (lookup->rc != 0) return failed(lookup->rc);
    AddrList list(lookup->list, FreeAddrInfoW);
    // The list now belongs to the caller; without this ~Lookup would free it a second time.
    lookup->list = nullptr;
    return list;
}

}  // namespace

// Clearing valid_ makes a second call do nothing, so a handle number the system has since reused
// is not closed by mistake.
void TcpSocket::Close() {
    if (valid_) ::closesocket(static_cast<SOCKET>(sock_));
    valid_ = false;
}

// Tries the resolved addresses in list order and returns the first that connects, still in
// non-blocking mode. A failed address leads to the next one, but an interrupt or a failed wait
// ends the whole attempt.
Result<TcpSocket> TcpConnect(const std::string& host, uint16_t port) {
    const std::string address = host + ":" + std::to_string(port);
    if (auto err = startWinsock()) return *err;
    auto list = resolve(host, port, address);
    if (!list) return list.error();
    int lastErr = 0;
    for (addrinfoW* ai = list->get(); ai; ai = ai->ai_next) {
        // Not inheritable: a child started meanwhile must not keep the
        // connection open.
        SOCKET s = WSASocketW(ai->ai_family, ai->ai_socktype, ai->ai_protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
        if (s == INVALID_SOCKET) {
            lastErr = WSAGetLastError();
            continue;
        }
        u_long nonBlocking = 1;
        int err = 0;
        if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
            err = WSAGetLastError();
        } else if (::connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0) {
            err = WSAGetLastError();
            // The usual answer of a non-blocking connect: the attempt goes on in the background
            // and its end is waited for.
            if (err == WSAEWOULDBLOCK) {
                auto w = waitOn(s, FD_CONNECT | FD_WRITE, INFINITE, true);
                if (!w || *w == WaitEnd::Interrupted) {
                    ::closesocket(s);
                    return Error("dial tcp " + address + ": " + (w ? std::string("interrupted") : w.error().Text()));
                }
                // Ready does not mean connected. SO_ERROR holds the outcome of the attempt, 0 for
                // success.
                int soErr = 0;
                int len = sizeof soErr;
                err = ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soErr), &len) != 0
                          ? WSAGetLastError()
                          : soErr;
            }
        }
        if (err == 0) {
            // The handshake is many small messages back and forth.
            BOOL one = TRUE;
            ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
            return TcpSocket(static_cast<NativeSocket>(s));
        }
        lastErr = err;
        ::closesocket(s);
    }
    // lastErr is still 0 only when the list held no address; the refused code then gives the
    // message a text.
    return Error("dial tcp " + address + ": connect: " + wsaText(lastErr ? lastErr : WSAECONNREFUSED));
}

Result<WaitEnd> WaitSocket(const TcpSocket& sock, bool forRead, bool forWrite) {
    // With neither direction asked for, waiting for input is the default.
    if (!forRead && !forWrite) forRead = true;
    return waitOn(static_cast<SOCKET>(sock.Native()), (forRead ? FD_READ : 0) | (forWrite ? FD_WRITE : 0), INFINITE,
                  true);
}

// Does not watch for interrupts: it ends when the socket is ready, when the limit runs out or when
// the wait fails.
Result<WaitEnd> WaitSocketFor(const TcpSocket& sock, bool forRead, bool forWrite, std::chrono::milliseconds limit) {
    if (!forRead && !forWrite) forRead = true;
    return waitOn(static_cast<SOCKET>(sock.Native()), (forRead ? FD_READ : 0) | (forWrite ? FD_WRITE : 0),
                  static_cast<DWORD>(limit.count()), false);
}

namespace {

// Gives errors as negative errno values, which cannot be mistaken for a byte count. -EAGAIN tells
// the caller to wait and try again; codes not listed become -EIO.
long wsaErrno(int code) {
    switch (code) {
    case WSAEWOULDBLOCK: return -EAGAIN;
    case WSAEINTR: return -EINTR;
    case WSAECONNRESET: return -ECONNRESET;
    case WSAECONNABORTED: return -ECONNABORTED;
    case WSAETIMEDOUT: return -ETIMEDOUT;
    default: return -EIO;
    }
}

}  // namespace

// Returns the bytes read, 0 once the peer has closed its side, or a negative errno. The length is
// capped at 1 << 30 because recv takes an int, so a larger buffer is filled only in part.
long SocketRecv(NativeSocket sock, void* buf, size_t len) {
    int n =
        ::recv(static_cast<SOCKET>(sock), static_cast<char*>(buf), static_cast<int>(std::min<size_t>(len, 1 << 30)), 0);
    return n == SOCKET_ERROR ? wsaErrno(WSAGetLastError()) : n;
}

// May send fewer bytes than asked, by the cap or because the socket took less; the caller sends
// the rest.
long SocketSend(NativeSocket sock, const void* buf, size_t len) {
    int n = ::send(static_cast<SOCKET>(sock), static_cast<const char*>(buf),
                   static_cast<int>(std::min<size_t>(len, 1 << 30)), 0);
    return n == SOCKET_ERROR ? wsaErrno(WSAGetLastError()) : n;
}

// Ends both directions but keeps the handle, so Close is still needed to release it.
void ShutdownSocket(const TcpSocket& sock) {
    if (sock.Valid()) ::shutdown(static_cast<SOCKET>(sock.Native()), SD_BOTH);
}

}  // namespace tw::platform
