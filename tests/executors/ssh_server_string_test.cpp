/*
 * Table-driven checks of splitServerString: each row's string goes into a job's Shell->Server, and
 * the result is compared with the expected user, host and port, or with the exact error text.
 */
#include <gtest/gtest.h>

#include "executors/ssh/server_string.h"

namespace tw::executors::ssh {
namespace {

// The split is at the first @, so a@b@c gives user a and host b@c. Without a port the result is
// 22; an explicit 0 stays 0, and leading zeros are accepted, so 00022 is 22.
TEST(SplitServerString, AcceptsUserHostAndOptionalPort) {
    struct Case {
        const char* server;
        const char* user;
        const char* host;
        uint16_t port;
    };
    const Case cases[] = {
        {"user@host", "user", "host", 22},
        {"user@host:2222", "user", "host", 2222},
        {"user@host:65535", "user", "host", 65535},
        {"user@host:0", "user", "host", 0},
        {"user@host:00022", "user", "host", 22},
        {"a@b@c", "a", "b@c", 22},
        {"deploy@10.0.0.7:22", "deploy", "10.0.0.7", 22},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        model::Job job;
        job.Name = "j";
        job.Shell = model::Shell{};
        job.Shell->Server = c.server;
        auto r = splitServerString(job);
        // A failed assertion leaves the whole test, so the lines below never read a value from an
        // error, and later rows do not run.
        ASSERT_TRUE(r.ok()) << r.error().Text();
        EXPECT_EQ(r->user, c.user);
        EXPECT_EQ(r->server, c.host);
        EXPECT_EQ(r->port, c.port);
    }
}

TEST(SplitServerString, RejectsWithTheJobsName) {
    struct Case {
        const char* server;
        // The full text, which starts with the job's name in brackets.
        const char* error;
    };
    // Two kinds of refusal: five digits above 65535, such as 70000, are reported as an invalid
    // port, while six digits, as in 123456, make the whole string invalid, like a missing user,
    // host or port.
    const Case cases[] = {
        {"user@host:70000", "[build] invalid port: 70000"},
        {"user@host:99999", "[build] invalid port: 99999"},
        {"user@host:123456", "[build] invalid server string: user@host:123456"},
        {"host", "[build] invalid server string: host"},
        {"user@", "[build] invalid server string: user@"},
        {"@host", "[build] invalid server string: @host"},
        {"user@host:", "[build] invalid server string: user@host:"},
        {"user@host:22x", "[build] invalid server string: user@host:22x"},
        {"user@::1", "[build] invalid server string: user@::1"},
        {"", "[build] invalid server string: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        model::Job job;
        job.Name = "build";
        job.Shell = model::Shell{};
        job.Shell->Server = c.server;
        auto r = splitServerString(job);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().Text(), c.error);
    }
}

}  // namespace
}  // namespace tw::executors::ssh
