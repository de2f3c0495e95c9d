#pragma once
// A real OpenSSH server and agent on loopback for the SSH tests: sshd on a
// free port of 127.0.0.1 with its own host keys, users' keys made with
// ssh-keygen, and ssh-agent instances holding chosen keys. Everything lives in
// one temporary directory and is killed and removed on destruction; children
// also die with the test process should it crash.
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/scoped_env.h"

namespace tw::testsupport {

inline std::string ReadTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteTextFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Starts argv[0] (searched on PATH) with extra environment entries; output
// goes to logFile (or nowhere). Returns the pid, or -1.
inline pid_t SpawnProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnv = {},
                          const std::string& logFile = "/dev/null") {
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        if (!extraEnv.count(name)) envStore.push_back(entry);
    }
    for (const auto& [k, v] : extraEnv) envStore.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    for (auto& s : envStore) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argvCopy = argv;
    for (auto& s : argvCopy) args.push_back(s.data());
    args.push_back(nullptr);

    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (in >= 0) ::dup2(in, 0);
    if (out >= 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
    }
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
}

inline int WaitExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline int RunTool(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnv = {}) {
    pid_t pid = SpawnProcess(argv, extraEnv);
    return pid < 0 ? -1 : WaitExit(pid);
}

inline void KillAndReap(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    WaitExit(pid);
    pid = -1;
}

// A port on 127.0.0.1 that nothing listens on right now; 0 when none could
// be had.
inline uint16_t FreeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    ::close(fd);
    return ok ? ntohs(a.sin_port) : 0;
}

inline bool LoopbackAccepts(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Polls cond until it holds or the process pid has died; a generous limit
// only guards against a hang, it is no assertion about speed.
template <typename Cond>
bool WaitUntil(Cond cond, pid_t pid) {
    for (int i = 0; i < 1000; ++i) {
        if (cond()) return true;
        if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == pid) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// An ssh-agent on its own socket holding the given private key files.
class SshTestAgent {
public:
    SshTestAgent(const std::string& socketPath, const std::vector<std::string>& keyFiles) : socket_(socketPath) {
        pid_ = SpawnProcess({"ssh-agent", "-D", "-a", socket_});
        // The socket file appears before the agent listens; "ssh-add -l" exits 2 until it answers.
        auto answers = [&] { return RunTool({"ssh-add", "-l"}, {{"SSH_AUTH_SOCK", socket_}}) != 2; };
        if (pid_ < 0 || !WaitUntil(answers, pid_)) return;
        for (const auto& key : keyFiles)
            if (RunTool({"ssh-add", "-q", key}, {{"SSH_AUTH_SOCK", socket_}}) != 0) return;
        ok_ = true;
    }
    ~SshTestAgent() {
        KillAndReap(pid_);
        std::error_code ec;
        std::filesystem::remove(socket_, ec);
    }
    bool ok() const { return ok_; }
    const std::string& Socket() const { return socket_; }

private:
    std::string socket_;
    pid_t pid_ = -1;
    bool ok_ = false;
};

// Why the server is not there: skip when this machine cannot run one, fail otherwise.
struct SshTestProblem {
    std::string reason;
    bool skip = false;
};

class SshTestServer {
public:
    // Returns nullptr and fills problem when the server cannot be started.
    // At LogLevel DEBUG1 the log shows each session's requests, but the
    // server also writes debug lines into a session's standard error.
    static std::unique_ptr<SshTestServer> Start(SshTestProblem& problem, const std::string& logLevel = "VERBOSE") {
        for (const char* tool : {"/usr/sbin/sshd", "/usr/bin/ssh-agent", "/usr/bin/ssh-keygen", "/usr/bin/ssh-add"}) {
            if (::access(tool, X_OK) != 0) {
                problem = {std::string(tool) + " is not installed", true};
                return nullptr;
            }
        }
        // sshd insists on its privilege separation directory, which only root can make.
        std::error_code ec;
        std::filesystem::create_directories("/run/sshd", ec);
        if (!std::filesystem::is_directory("/run/sshd")) {
            problem = {"/run/sshd is missing and cannot be created", true};
            return nullptr;
        }
        std::unique_ptr<SshTestServer> s(new SshTestServer());
        s->logLevel_ = logLevel;
        if (!s->setUp(problem.reason)) return nullptr;
        return s;
    }

    ~SshTestServer() {
        KillAndReap(sshd_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    uint16_t Port() const { return port_; }
    const std::string& User() const { return user_; }
    const std::string& Dir() const { return dir_; }
    std::string Home() const { return dir_ + "/home"; }
    std::string KnownHostsPath() const { return Home() + "/.ssh/known_hosts"; }
    std::string Server() const { return user_ + "@127.0.0.1:" + std::to_string(port_); }
    // Private key files: "id_ed25519", "id_ecdsa", "id_rsa" are authorized, "stranger" is not.
    std::string Key(const std::string& name) const { return dir_ + "/" + name; }
    std::string HostKeyPub(const std::string& type) const { return dir_ + "/host_" + type + ".pub"; }

    // A known-hosts line naming host with the public key of a .pub file.
    static std::string KnownHostsLine(const std::string& host, const std::string& pubFile) {
        std::istringstream in(ReadTextFile(pubFile));
        std::string type, blob;
        in >> type >> blob;
        return host + " " + type + " " + blob + "\n";
    }
    std::string LoopbackName() const { return "[127.0.0.1]:" + std::to_string(port_); }
    void WriteKnownHosts(const std::string& text) const { WriteTextFile(KnownHostsPath(), text); }

    // A fresh agent holding the named keys.
    std::unique_ptr<SshTestAgent> Agent(const std::vector<std::string>& keyNames) {
        std::vector<std::string> files;
        files.reserve(keyNames.size());
        for (const auto& k : keyNames) files.push_back(Key(k));
        return std::make_unique<SshTestAgent>(dir_ + "/agent" + std::to_string(++agents_) + ".sock", files);
    }

    std::string Log() const { return ReadTextFile(dir_ + "/sshd.log"); }

private:
    SshTestServer() = default;

    bool keygen(const std::string& type, const std::string& file) {
        return RunTool({"ssh-keygen", "-q", "-t", type, "-N", "", "-C", file, "-f", dir_ + "/" + file}) == 0;
    }

    bool setUp(std::string& whyNot) {
        char tmpl[] = "/tmp/tw-ssh-XXXXXX";  // short: agent socket paths must fit sun_path
        if (!::mkdtemp(tmpl)) {
            whyNot = "mkdtemp failed";
            return false;
        }
        dir_ = tmpl;
        if (passwd* pw = ::getpwuid(::getuid())) user_ = pw->pw_name;
        std::filesystem::create_directories(Home() + "/.ssh");

        bool keys = keygen("ed25519", "host_ed25519") && keygen("ecdsa", "host_ecdsa") && keygen("rsa", "host_rsa") &&
                    keygen("ed25519", "id_ed25519") && keygen("ecdsa", "id_ecdsa") && keygen("rsa", "id_rsa") &&
                    keygen("ed25519", "stranger");
        if (!keys) {
            whyNot = "ssh-keygen failed";
            return false;
        }
        WriteTextFile(
            dir_ + "/authorized_keys",
            ReadTextFile(Key("id_ed25519.pub")) + ReadTextFile(Key("id_ecdsa.pub")) + ReadTextFile(Key("id_rsa.pub")));
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = FreeLoopbackPort();
            WriteTextFile(dir_ + "/sshd_config",
                          "ListenAddress 127.0.0.1\n"
                          "Port " +
                              std::to_string(port_) +
                              "\n"
                              "HostKey " +
                              dir_ +
                              "/host_ecdsa\n"
                              "HostKey " +
                              dir_ +
                              "/host_ed25519\n"
                              "HostKey " +
                              dir_ +
                              "/host_rsa\n"
                              "PidFile " +
                              dir_ +
                              "/sshd.pid\n"
                              "AuthorizedKeysFile " +
                              dir_ +
                              "/authorized_keys\n"
                              "StrictModes no\n"
                              "PubkeyAuthentication yes\n"
                              "PasswordAuthentication no\n"
                              "KbdInteractiveAuthentication no\n"
                              "UsePAM no\n"
                              "PermitRootLogin prohibit-password\n"
                              "LogLevel " +
                              logLevel_ + "\n");
            sshd_ = SpawnProcess({"/usr/sbin/sshd", "-D", "-e", "-f", dir_ + "/sshd_config"}, {}, dir_ + "/sshd.log");
            if (sshd_ > 0 && WaitUntil([&] { return LoopbackAccepts(port_); }, sshd_)) return true;
            KillAndReap(sshd_);
        }
        whyNot = "sshd did not start: " + Log();
        return false;
    }

    std::string dir_;
    std::string user_;
    uint16_t port_ = 0;
    pid_t sshd_ = -1;
    int agents_ = 0;
    std::string logLevel_;
};

}  // namespace tw::testsupport
