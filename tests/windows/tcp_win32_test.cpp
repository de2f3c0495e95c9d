// Outgoing TCP over Winsock against a listener of our own on loopback.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <thread>

#include "platform/tcp.h"
#include "windows/win_support.h"

namespace tw::wintest {
namespace {

TEST(Tcp, ConnectsWaitsAndReportsRefusal) {
    // tcpConnect starts Winsock itself; the listener needs it first.
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    int len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    uint16_t port = ntohs(addr.sin_port);

    std::thread server([&] {
        SOCKET c = accept(listener, nullptr, nullptr);
        if (c == INVALID_SOCKET) return;
        Sleep(50);
        send(c, "hello", 5, 0);
        closesocket(c);
    });
    // On every way out (a failed ASSERT returns early) the listener is closed,
    // which releases a server still waiting in accept, and the server is
    // joined: a joinable thread left behind would end the whole program.
    bool listening = true;
    struct Cleanup {
        std::thread& server;
        SOCKET& listener;
        bool& listening;
        ~Cleanup() {
            if (listening) closesocket(listener);
            listening = false;
            if (server.joinable()) server.join();
        }
    } cleanup{server, listener, listening};

    // An address, not a name: a bare machine may have no hosts file.
    auto sock = platform::TcpConnect("127.0.0.1", port);
    ASSERT_TRUE(sock) << sock.error().Text();
    // Blocks until the server's greeting is there.
    auto waited = platform::WaitSocket(*sock, true, false);
    ASSERT_TRUE(waited) << waited.error().Text();
    EXPECT_EQ(*waited, platform::WaitEnd::Ready);
    char buf[16];
    int n = recv(static_cast<SOCKET>(sock->Native()), buf, sizeof buf, 0);
    EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "hello");
    server.join();
    closesocket(listener);
    listening = false;

    // Nobody listens there any more.
    auto refused = platform::TcpConnect("127.0.0.1", port);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().Text().starts_with("dial tcp 127.0.0.1:" + std::to_string(port) + ": connect: "))
        << refused.error().Text();
    WSACleanup();
}

}  // namespace
}  // namespace tw::wintest
