#pragma once
#include <cstdint>
#include <string>

#include "base/error.h"
#include "model/job.h"

namespace tw::executors::ssh {

inline constexpr uint16_t kDefaultSshPort = 22;

struct ServerAddress {
    std::string user;
    std::string server;
    uint16_t port = kDefaultSshPort;
};

// Splits the job's "user@host[:port]"; the errors name the job.
Result<ServerAddress> splitServerString(const model::Job& job);

}  // namespace tw::executors::ssh
