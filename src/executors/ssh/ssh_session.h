#pragma once
// One SSH connection through libssh2: TCP, handshake limited to the host-key
// types the user already trusts for the host, the known-hosts check, and
// public-key authentication signed by the agent. Destruction closes what is
// open, newest first.
#include <libssh2.h>

#include <memory>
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
    SshConnection() = default;
    MaybeError handshake(const ServerAddress& address, const KnownHosts& knownHosts);
    MaybeError authenticate(const ServerAddress& address, AgentClient& agent);
    std::string lastError() const;

    platform::TcpSocket socket_;
    LIBSSH2_SESSION* session_ = nullptr;
    bool established_ = false;

    friend class SshChannel;
};

class SshChannel {
public:
    ~SshChannel();
    SshChannel(const SshChannel&) = delete;
    SshChannel& operator=(const SshChannel&) = delete;

    // Runs command as an "exec" request with an empty standard input, copies
    // both output streams while it runs and returns once it has ended and both
    // streams are drained. A zero exit status, or none at all, is success;
    // otherwise the error reads "Process exited with status N[ from signal S][. Reason was: M]".
    MaybeError Run(const std::string& command, Writer& out, Writer& err);

private:
    SshChannel(SshConnection& conn, LIBSSH2_CHANNEL* ch) : conn_(conn), channel_(ch) {}
    MaybeError waitForSocket();

    SshConnection& conn_;
    LIBSSH2_CHANNEL* channel_;

    friend class SshConnection;
};

// The status reported for a command ended by a signal without an exit status.
int signalExitStatus(const std::string& signalName);

}  // namespace tw::executors::ssh
