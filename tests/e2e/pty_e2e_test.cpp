// Interactive entries through the built program: once at a terminal (the test
// plays the user on a pseudo terminal) and once with the output redirected.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "e2e/run_binary.h"

namespace tw::e2e {
namespace {

const char* kJobs = R"yml(ask:
  shell:
    type: custom
    interactive: true
    bootCommand: [bash, -c]
  script:
    - |
      if [ -t 0 ]; then echo "stdin:tty"; else echo "stdin:not-tty"; fi
      echo "size:$(stty size 2>/dev/null)"
      printf 'name? '
      if read -r name; then echo "hello:$name"; else echo "read:eof"; fi
    - echo after-the-question
)yml";

struct TerminalRun : RunResult {
    // The terminal's modes after the run equal those before it.
    bool modesKept = false;
};

// Runs the program with a new pseudo terminal of cols x rows as its
// controlling terminal and standard streams; types `answer` once `prompt`
// has appeared. Returns everything the terminal showed and the exit status.
TerminalRun runAtTerminal(const std::vector<std::string>& args, const std::string& dir, unsigned short cols,
                          unsigned short rows, const std::string& prompt, const std::string& answer) {
    TerminalRun r;
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return r;
    std::string slaveName = ::ptsname(master);
    winsize ws{};
    ws.ws_col = cols;
    ws.ws_row = rows;
    ::ioctl(master, TIOCSWINSZ, &ws);
    // A user's terminal (line editing, echo, signal keys, CR to NL), held
    // until the program has it, so that it is never without a holder.
    int held = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    std::string before = ModesOf(held);

    std::vector<std::string> argStore{TARNWICK_BIN};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(argStore.size() + 1);
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        int slave = ::open(slaveName.c_str(), O_RDWR);
        if (slave < 0 || ::chdir(dir.c_str()) != 0) _exit(126);
        ::dup2(slave, 0);
        ::dup2(slave, 1);
        ::dup2(slave, 2);
        if (slave > 2) ::close(slave);
        ::execv(argv[0], argv.data());
        _exit(127);
    }

    bool typed = false;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EIO: every holder of the terminal has gone
        r.out.append(buf, static_cast<size_t>(n));
        if (held >= 0) {
            ::close(held);
            held = -1;
        }
        if (!typed && r.out.find(prompt) != std::string::npos) {
            typed = true;
            ::write(master, answer.data(), answer.size());
        }
    }
    if (held >= 0) ::close(held);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    r.modesKept = ModesOf(slaveName) == before;
    ::close(master);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

using PtyE2eTest = BinaryTest;

TEST_F(PtyE2eTest, InteractiveEntryAtATerminal) {
    write("tarnwick.yml", kJobs);
    TerminalRun r = runAtTerminal({"ask"}, dir, 101, 31, "name? ", "Ada\r");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.modesKept);
    EXPECT_NE(r.out.find("stdin:tty"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("size:31 101"), std::string::npos) << r.out;
    size_t hello = r.out.find("hello:Ada");
    EXPECT_NE(hello, std::string::npos) << r.out;
    // The next entry's summary comes after everything the child printed.
    size_t next = r.out.find("after-the-question");
    EXPECT_NE(next, std::string::npos) << r.out;
    EXPECT_LT(hello, next) << r.out;
}

// A prompt that turned echo off shows nothing of what is typed: our own
// terminal does not echo it either. (The prompt is written so that the
// entry's summary does not show it: keys typed ahead of the entry are still
// echoed by our terminal, which is cooked until the entry starts. Echo goes
// off before the prompt shows: `read -s` shows its prompt first, and keys
// typed at once would be echoed.) The entry gets every key, and a failed
// entry leaves the terminal as it found it too.
TEST_F(PtyE2eTest, SilentPromptShowsNothingOfTheSecret) {
    write("tarnwick.yml",
          "login:\n"
          "  shell: {type: custom, interactive: true, bootCommand: [bash, -c]}\n"
          "  script:\n"
          "    - 'stty -echo; printf \"p\"\"w: \"; read -r pw; stty echo; echo; echo \"got:$pw\"; [ \"${pw#ok-}\" != "
          "\"$pw\" ]'\n");
    struct Row {
        std::string secret;
        int status;
    } rows[] = {{"s3cr3t-w0rd", 1}, {"ok-hunter2", 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.secret);
        TerminalRun r = runAtTerminal({"login"}, dir, 80, 24, "pw: ", row.secret + "\r");
        EXPECT_EQ(r.status, row.status) << r.out;
        EXPECT_TRUE(r.modesKept);
        size_t got = r.out.find("got:" + row.secret + "\r");
        EXPECT_NE(got, std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(row.secret), got + 4) << r.out;
    }
}

TEST_F(PtyE2eTest, RedirectedOutputRunsPlainlyWithoutInput) {
    write("tarnwick.yml", kJobs);
    RunResult r = tw({"ask"}, "typed but not for the child\n");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("stdin:not-tty"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("size:\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("read:eof"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tw::e2e
