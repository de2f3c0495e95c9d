#pragma once
// Runs the built program as a user would: its own working directory, given
// standard input, standard output and standard error captured apart.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tw::e2e {

// How long a test waits for what normally takes milliseconds to seconds:
// reaching it means a hang, not slowness (generous for the sanitizer builds).
inline constexpr std::chrono::seconds kPatience{60};

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

struct RunOptions {
    std::string dir = {};                         // working directory; empty keeps ours
    std::string input = {};                       // standard input, then end of input
    std::map<std::string, std::string> env = {};  // set over our own environment
    bool oneOutput = false;                       // standard error into standard output's pipe (`2>&1`)
};

// Our own environment with the given variables set over it, built before a
// fork: between fork and exec only async-signal-safe calls may run, and
// setenv is not one.
inline std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& over) {
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        if (!over.count(entry.substr(0, entry.find('=')))) entries.push_back(std::move(entry));
    }
    for (const auto& [name, value] : over) entries.emplace_back(name).append("=").append(value);
    return entries;
}

// The null-terminated pointer array that exec takes; strings must outlive it.
inline std::vector<char*> ExecArray(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

inline RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                            const RunOptions& opt = {}) {
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) return {};
    std::vector<std::string> argStore{program};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv = ExecArray(argStore);
    std::vector<std::string> envStore = EnvironmentWith(opt.env);
    std::vector<char*> envp = ExecArray(envStore);

    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(opt.oneOutput ? out[1] : err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        if (!opt.dir.empty() && chdir(opt.dir.c_str()) != 0) _exit(126);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    (void)signal(SIGPIPE, SIG_IGN);  // cannot fail for a valid signal

    RunResult r;
    size_t written = 0;
    int inFd = in[1];
    if (opt.input.empty()) {
        close(inFd);
        inFd = -1;
    }
    int outFd = out[0], errFd = err[0];
    while (outFd >= 0 || errFd >= 0) {
        std::vector<pollfd> fds;
        if (inFd >= 0) fds.push_back({inFd, POLLOUT, 0});
        if (outFd >= 0) fds.push_back({outFd, POLLIN, 0});
        if (errFd >= 0) fds.push_back({errFd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (const auto& p : fds) {
            if (!p.revents) continue;
            if (p.fd == inFd) {
                ssize_t n = write(inFd, opt.input.data() + written, opt.input.size() - written);
                if (n > 0) written += static_cast<size_t>(n);
                if (n < 0 || written == opt.input.size()) {
                    close(inFd);
                    inFd = -1;
                }
                continue;
            }
            char buf[65536];
            ssize_t n = read(p.fd, buf, sizeof buf);
            if (n > 0) {
                (p.fd == outFd ? r.out : r.err).append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(p.fd);
                (p.fd == outFd ? outFd : errFd) = -1;
            }
        }
    }
    if (inFd >= 0) close(inFd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

inline RunResult RunTarnwick(const std::vector<std::string>& args, const RunOptions& opt = {}) {
    return RunProgram(TARNWICK_BIN, args, opt);
}

// A terminal's modes, as tcsetattr sets them.
inline std::string ModesOf(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return "unreadable";
    std::string s = std::to_string(t.c_iflag) + " " + std::to_string(t.c_oflag) + " " + std::to_string(t.c_cflag) +
                    " " + std::to_string(t.c_lflag);
    // Appended in two steps: GCC 12 at -O3 takes " " + std::to_string(c) for
    // an overlapping copy (-Wrestrict).
    for (cc_t c : t.c_cc) {
        s += ' ';
        s += std::to_string(c);
    }
    return s;
}

// The same for a terminal no one holds any more: it keeps its modes while
// its other end is open. (While the program has yet to open it, opening and
// closing it here would make the other end report a hang-up.)
inline std::string ModesOf(const std::string& name) {
    int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return "unreadable";
    std::string s = ModesOf(fd);
    ::close(fd);
    return s;
}

// A fresh, empty working directory per test.
class BinaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tarnwick-e2e-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    void write(const std::string& name, const std::string& content) {
        std::ofstream(dir + "/" + name, std::ios::binary) << content;
    }
    std::string read(const std::string& name) {
        std::ifstream f(dir + "/" + name, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    bool exists(const std::string& name) { return std::filesystem::exists(dir + "/" + name); }
    // Waits up to kPatience for a file the program makes.
    bool awaitFile(const std::string& name) {
        auto until = std::chrono::steady_clock::now() + kPatience;
        while (!exists(name)) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    RunResult tw(const std::vector<std::string>& args, std::string input = {},
                 std::map<std::string, std::string> env = {}) {
        return RunTarnwick(args, RunOptions{dir, std::move(input), std::move(env)});
    }

    std::string dir;
};

}  // namespace tw::e2e
