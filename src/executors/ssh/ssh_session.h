#pragma once
// One SSH connection through libssh2: TCP, handshake limited to the host-key
// types the user already trusts for the host, the known-hosts check, and
// public-key authentication signed by the agent. Destruction closes what is
// open, newest first.
//
// The session never blocks inside libssh2: every call that would block
// returns, and we wait on the socket and the first interrupt together. An
// interrupt makes the running step fail at once; while a command runs, it is
// first passed on to the command as a signal.
#include <libssh2.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/io.h"
#include "executors/ssh/agent_client.h"
#include "executors/ssh/known_hosts.h"
#include "executors/ssh/server_string.h"
#include "platform/tcp.h"

namespace tw::executors::ssh {

class SshChannel;

class SshConnection {
public:
    static Result<std::unique_ptr<SshConnection>> Connect(const ServerAddress& address, AgentClient& agent,
                                                          const KnownHosts& knownHosts);
    ~SshConnection();
    SshConnection(const SshConnection&) = delete;
    SshConnection& operator=(const SshConnection&) = delete;

    // A session channel for one command. It must be destroyed before this connection.
    Result<std::unique_ptr<SshChannel>> OpenSession();

private:
    using Clock = std::chrono::steady_clock;

    explicit SshConnection(const ServerAddress& address);
    MaybeError handshake(const KnownHosts& knownHosts);
    MaybeError authenticate(AgentClient& agent);
    std::string lastError() const;

    // Waits once for the socket in the directions libssh2 last wanted. False
    // when the wait ended otherwise: at an interrupt, at the closing
    // deadline, or on an error (kept in waitError_).
    bool waitForSocket();
    // Repeats a libssh2 call while it would block, waiting for the socket in
    // between: until the first interrupt, or, once closing, until the
    // closing deadline. Returns the call's last result; LIBSSH2_ERROR_EAGAIN
    // when the wait ended instead.
    template <typename Call>
    int drive(Call call);
    // The error of a failed step: the interruption when there was one, else
    // the text made by describe.
    template <typename Describe>
    Error failure(const std::string& step, Describe describe);

    // From here on waits are deaf to interrupts and end at the deadline, and
    // the socket's reads and writes fail after it: closing is bounded.
    void startClosing(Clock::duration budget);
    // Whether the socket callbacks must fail instead of reading or writing.
    bool stopIo() const;
    // Ends the TCP connection under libssh2, so nothing it still does waits.
    void abandon();

    static LIBSSH2_RECV_FUNC(recvCallback);
    static LIBSSH2_SEND_FUNC(sendCallback);

    ServerAddress address_;
    std::string where_;
    platform::TcpSocket socket_;
    // Bytes taken off the socket so far: a change says the library's queue
    // may hold something new.
    uint64_t received_ = 0;
    LIBSSH2_SESSION* session_ = nullptr;
    bool established_ = false;
    bool abandoned_ = false;
    std::optional<Clock::time_point> closingDeadline_;
    std::string waitError_;

    friend class SshChannel;
};

class SshChannel {
public:
    ~SshChannel();
    SshChannel(const SshChannel&) = delete;
    SshChannel& operator=(const SshChannel&) = delete;

    // Runs command as an "exec" request with an empty standard input, copies
    // both output streams while it runs and returns once the server has
    // closed the channel; extended data of other types is dropped. A zero
    // exit status, or none at all, is success; otherwise the error reads
    // "Process exited with status N[ from signal S][. Reason was: M]". A
    // channel closed without an answer to the request fails unless such a
    // status says how the command ended.
    // The first interrupt sends the command its signal, closes the channel
    // and fails.
    MaybeError Run(const std::string& command, Writer& out, Writer& err);

private:
    SshChannel(SshConnection& conn, LIBSSH2_CHANNEL* ch) : conn_(conn), channel_(ch) {}

    // The steps of Run, in the order of the exchange: send the request,
    // relay the output until both streams have ended, wait for the server's
    // close, and read how the command ended.
    MaybeError requestExec(const std::string& command);
    MaybeError relayOutput(Writer& out, Writer& err);
    MaybeError awaitClose();
    MaybeError commandOutcome();

    // The library's call that sends the request, then takes its answer.
    int startCommand();
    // The looks of one round of relayOutput at what the server may have sent
    // meanwhile; none waits. Each is true when it moved something.
    Result<bool> takeAnswer();
    Result<bool> copyStreams(Writer& out, Writer& err);
    Result<bool> dropOtherStreams();
    // Whether the last reads of the streams looked at the library's queue.
    bool readsSawQueue() const;

    Error interrupted();
    // The error of a failed step; after an interrupt, the command is sent
    // its signal first.
    template <typename Describe>
    Error failure(const std::string& step, Describe describe);

    SshConnection& conn_;
    LIBSSH2_CHANNEL* channel_;
    std::string command_;
    bool answered_ = false;     // the server confirmed the command
    bool inputClosed_ = false;  // the command was sent end of input
    bool closed_ = false;
    MaybeError copyError_;  // the first failed write of the command's output

    friend class SshConnection;
};

// The status reported for a command ended by a signal without an exit status.
int SignalExitStatus(const std::string& signalName);

}  // namespace tw::executors::ssh
