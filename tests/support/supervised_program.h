#pragma once
// The built program as a supervisor starts it: a process group of its own,
// the null device as input, output and errors to out.txt in its folder. Its
// resource use is read when it is reaped.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/run_binary.h"
#include "support/ssh_test_server.h"

namespace tw::testsupport {

class SupervisedProgram {
public:
    // addressSpace: a cap on the program's address space in bytes, 0 for none.
    SupervisedProgram(const std::string& dir, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env = {}, rlim_t addressSpace = 0)
        : dir_(dir) {
        std::vector<std::string> argStore{TARNWICK_BIN};
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<char*> argv = e2e::ExecArray(argStore);
        std::vector<std::string> envStore = e2e::EnvironmentWith(env);
        std::vector<char*> envp = e2e::ExecArray(envStore);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            if (::chdir(dir.c_str()) != 0) _exit(126);
            const rlimit cap{addressSpace, addressSpace};
            if (addressSpace != 0 && ::setrlimit(RLIMIT_AS, &cap) != 0) _exit(126);
            int in = ::open("/dev/null", O_RDONLY);
            int out = ::open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || out < 0) _exit(126);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::closefrom(3);
            ::execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
    }
    ~SupervisedProgram() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
    }
    SupervisedProgram(const SupervisedProgram&) = delete;
    SupervisedProgram& operator=(const SupervisedProgram&) = delete;

    void Signal(int sig) { ::kill(pid_, sig); }

    bool Running() {
        if (reaped_) return false;
        if (::wait4(pid_, &status_, WNOHANG, &usage_) == pid_) reaped_ = true;
        return !reaped_;
    }

    // The wait status; the program is killed when it does not end in time.
    int Wait() {
        auto until = std::chrono::steady_clock::now() + e2e::kPatience;
        while (Running()) {
            if (std::chrono::steady_clock::now() > until) {
                ADD_FAILURE() << "the program did not end";
                ::kill(pid_, SIGKILL);
                until += e2e::kPatience;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return status_;
    }

    // CPU time the reaped program used, and its peak memory.
    double CpuSeconds() const {
        auto secs = [](const timeval& t) {
            return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
        };
        return secs(usage_.ru_utime) + secs(usage_.ru_stime);
    }
    long MaxRssKiB() const { return usage_.ru_maxrss; }

    // CPU time used so far by the running program itself (not its children).
    double CpuSecondsSoFar() const {
        std::string stat = ReadTextFile("/proc/" + std::to_string(pid_) + "/stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos) return -1;
        std::istringstream rest(stat.substr(close + 2));
        std::string field;
        // After the name: state is field 3; utime and stime are 14 and 15.
        for (int i = 3; i < 14; ++i) rest >> field;
        long utime = 0, stime = 0;
        rest >> utime >> stime;
        return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }

    std::string Output() const { return ReadTextFile(dir_ + "/out.txt"); }

private:
    std::string dir_;
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    rusage usage_{};
};

}  // namespace tw::testsupport
