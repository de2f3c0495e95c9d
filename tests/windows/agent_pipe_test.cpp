// The agent transport against a pipe server of our own under the agent's
// pipe name: whole transfers over overlapped I/O, the retry while all pipe
// instances are busy, and the errors.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/agent_transport.h"
#include "windows/win_support.h"

namespace tw::wintest {
namespace {

const wchar_t* kPipe = L"\\\\.\\pipe\\openssh-ssh-agent";

HANDLE newInstance(DWORD maxInstances) {
    return CreateNamedPipeW(kPipe, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, maxInstances,
                            4096, 4096, 0, nullptr);
}

bool readExact(HANDLE h, char* buf, size_t n) {
    size_t done = 0;
    while (done < n) {
        DWORD got = 0;
        if (!ReadFile(h, buf + done, static_cast<DWORD>(n - done), &got, nullptr) || got == 0) return false;
        done += got;
    }
    return true;
}

std::string readAll(Reader& r, size_t n) {
    std::string out;
    char buf[1000];  // smaller than what the server sends: reads come in parts
    while (out.size() < n) {
        auto [got, err] = r.Read(buf, sizeof buf);
        if (err || got == 0) break;
        out.append(buf, got);
    }
    return out;
}

TEST(AgentPipe, NoServerNamesThePipe) {
    auto conn = platform::newAgentConnection();
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().Text(),
              std::string("open \\\\.\\pipe\\openssh-ssh-agent: ") + platform::win32::ErrorText(ERROR_FILE_NOT_FOUND));
}

TEST(AgentPipe, TransfersWholeMessagesBothWays) {
    HANDLE server = newInstance(1);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    // Larger than the pipe's buffers, so writes and reads both take turns.
    const size_t size = 200000;
    std::string sent(size, '\0');
    for (size_t i = 0; i < size; ++i) sent[i] = static_cast<char>(i * 7 + 3);

    std::thread echo([&] {
        ConnectNamedPipe(server, nullptr);
        std::string buf(size, '\0');
        if (readExact(server, buf.data(), size)) {
            DWORD put = 0;
            WriteFile(server, buf.data(), static_cast<DWORD>(size), &put, nullptr);
        }
        FlushFileBuffers(server);
        DisconnectNamedPipe(server);
        CloseHandle(server);
    });

    auto conn = platform::newAgentConnection();
    ASSERT_TRUE(conn) << conn.error().Text();
    auto [written, werr] = (*conn)->Write(sent);
    EXPECT_FALSE(werr);
    EXPECT_EQ(written, size);
    EXPECT_EQ(readAll(**conn, size), sent);
    echo.join();
    // The server went away: end of input, not an error.
    char c;
    auto [got, rerr] = (*conn)->Read(&c, 1);
    EXPECT_EQ(got, 0u);
    EXPECT_FALSE(rerr);
}

TEST(AgentPipe, WaitsWhileBusyThenGivesUp) {
    HANDLE server = newInstance(1);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    std::thread accept([&] { ConnectNamedPipe(server, nullptr); });
    // The only instance is taken by another client.
    HANDLE other = CreateFileW(kPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    accept.join();

    // Freed while we wait: the retry gets it.
    std::atomic<bool> attempting{false};
    std::thread freeUp([&] {
        while (!attempting) Sleep(1);
        Sleep(100);
        CloseHandle(other);
        DisconnectNamedPipe(server);
        ConnectNamedPipe(server, nullptr);
    });
    attempting = true;
    auto conn = platform::newAgentConnection();
    freeUp.join();
    ASSERT_TRUE(conn) << conn.error().Text();

    // Never freed: a time-out error naming the pipe.
    auto second = platform::newAgentConnection();
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().Text().starts_with("open \\\\.\\pipe\\openssh-ssh-agent: ")) << second.error().Text();
    EXPECT_NE(second.error().Text().find("busy"), std::string::npos) << second.error().Text();

    conn->reset();
    DisconnectNamedPipe(server);
    CloseHandle(server);
}

}  // namespace
}  // namespace tw::wintest
