#include "executors/ssh/server_string.h"

#include <regex>

namespace tw::executors::ssh {

namespace {

// Groups: 1 user, 2 server, 3 port. The server part may hold no colon, so an
// IPv6 literal cannot be written; "a@b@c" is user "a" at "b@c".
const std::regex& serverPattern() {
    static const std::regex re(R"(^([^@]+)@([^:]+)(?::(\d{1,5}))?$)", std::regex::ECMAScript);
    return re;
}

}  // namespace

Result<ServerAddress> splitServerString(const model::Job& job) {
    const std::string server = job.Shell ? job.Shell->Server : std::string();
    std::smatch m;
    if (!std::regex_match(server, m, serverPattern()))
        return Error("[" + job.Name + "] invalid server string: " + server);

    ServerAddress out;
    out.user = m[1].str();
    out.server = m[2].str();
    const std::string portText = m[3].matched ? m[3].str() : std::string();
    if (!portText.empty()) {
        // At most five ASCII digits, so only the upper bound can fail.
        unsigned long value = std::stoul(portText);
        if (value > 65535) return Error("[" + job.Name + "] invalid port: " + portText);
        out.port = static_cast<uint16_t>(value);
    }
    return out;
}

}  // namespace tw::executors::ssh
