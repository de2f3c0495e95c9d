#pragma once
// The byte stream to the user's SSH authentication agent. The agent protocol
// itself lives with the SSH executor; only the way to reach the agent differs
// per operating system.
#include <memory>

#include "base/error.h"
#include "base/io.h"

namespace tw::platform {

// A connected, bidirectional byte stream. Closed when destroyed.
class ByteStream : public Reader, public Writer {};

// The named pipe of the OpenSSH agent on Windows.
inline constexpr const char* kAgentPipePath = R"(\\.\pipe\openssh-ssh-agent)";

// Connects to the agent.
// Windows: opens kAgentPipePath (retrying every 10 ms for up to 2 s while the
// pipe is busy); a failure names the operation "open", the path and the reason.
// POSIX: connects to the unix socket named by SSH_AUTH_SOCK; unset or
// unreachable is an error saying so.
Result<std::unique_ptr<ByteStream>> newAgentConnection();

}  // namespace tw::platform
