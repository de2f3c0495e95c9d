// A newcomer on Linux meets the Windows words the job model keeps (a job
// without a shell runs powershell, a bash job runs wsl); one line after the
// report says how to run the entry here. And --version, which most programs
// answer, points at the command word.
#include <gtest/gtest.h>

#include "e2e/run_binary.h"

namespace tw::e2e {
namespace {

using HintsTest = BinaryTest;

TEST_F(HintsTest, WindowsProgramsMissingHereNameTheWayOnThisHost) {
    write("tarnwick.yml",
          "noshell:\n  script: [echo hi]\n"
          "bash:\n  shell: {type: bash}\n  script: [echo hi]\n"
          "pwsh:\n  shell: {type: pwsh}\n  script: [echo hi]\n"
          "custom:\n  shell: {type: custom, bootCommand: [no-such-program-here]}\n  script: [echo hi]\n");
    const std::string way = " is a Windows program; on this host, shell: {type: custom} runs an entry with bash -c\n";
    struct Case {
        const char* job;
        std::string program;  // empty: no hint
    } cases[] = {{"noshell", "powershell"}, {"bash", "wsl"}, {"pwsh", "pwsh"}, {"custom", ""}};
    // The stand-ins' folder is not on PATH here: the programs are missing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.job);
        auto r = tw({c.job}, {}, {{"PATH", "/usr/bin:/bin"}});
        EXPECT_EQ(r.status, 1);
        const std::string missing = c.program.empty() ? "no-such-program-here" : c.program;
        const std::string report = "exec: \"" + missing + "\": executable file not found in %PATH%\n";
        ASSERT_NE(r.out.find(report), std::string::npos) << r.out;
        const std::string after = r.out.substr(r.out.find(report) + report.size());
        if (c.program.empty()) EXPECT_EQ(after.find("Windows program"), std::string::npos) << r.out;
        else EXPECT_EQ(after.rfind("tarnwick: " + c.program + way, 0), 0u) << r.out;
    }
}

TEST_F(HintsTest, DashDashVersionPointsAtTheCommand) {
    for (const char* flag : {"--version", "-version"}) {
        SCOPED_TRACE(flag);
        auto r = tw({flag});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind("flag provided but not defined: -version\n", 0), 0u) << r.err;
        const std::string last = "tarnwick: the version is a command: tarnwick version\n";
        ASSERT_GE(r.err.size(), last.size());
        EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last);
    }
    EXPECT_EQ(tw({"-dryrunx"}).err.find("tarnwick version"), std::string::npos);
}

}  // namespace
}  // namespace tw::e2e
