#pragma once
// A private container engine for the docker tests: Debian's dockerd with its
// own socket, data, exec state and pid file in one temporary directory, no
// network setup, and a busybox image imported from a local tar (no registry).
// The destructor stops the daemon and removes the directory; the daemon also
// dies with the test process should it crash.
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ssh_test_server.h"  // the process helpers both fixtures use

namespace tw::testsupport {

// Why dockerd did not come up, from its log: the last line it wrote as an
// error, which is not the last line of the log (it often ends with the
// shutdown's chatter, the cause somewhere above). dockerd prints its fatal
// error bare ("failed to start daemon: Devices cgroup isn't mounted"), its
// other messages as `time=... level=... msg="..."`. Empty when the log names
// no error.
inline std::string DaemonFailureCause(const std::string& log) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    // The value of key="..." in a logfmt line, unescaped; empty when absent.
    auto field = [](const std::string& line, const std::string& key) {
        size_t at = line.find(" " + key + "=\"");
        if (at == std::string::npos) return std::string();
        std::string value;
        for (size_t i = at + key.size() + 3; i < line.size() && line[i] != '"'; ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) ++i;
            value += line[i];
        }
        return value;
    };
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const std::string& line = *it;
        if (!line.starts_with("time=")) return line;
        if (line.find(" level=fatal") == std::string::npos && line.find(" level=error") == std::string::npos) continue;
        std::string cause = field(line, "msg");
        if (std::string err = field(line, "error"); !err.empty()) cause += ": " + err;
        return cause;
    }
    return "";
}

// The last n lines of a text, for a report that must not bury its first line.
inline std::string LastLines(const std::string& text, size_t n) {
    size_t start = text.size();
    if (start > 0 && text[start - 1] == '\n') --start;
    for (size_t seen = 0; start > 0; --start)
        if (text[start - 1] == '\n' && ++seen == n) break;
    return text.substr(start);
}

// What a daemon that did not come up leaves for the report: the cause first,
// then the end of the log.
inline std::string DaemonFailureReport(const std::string& what, const std::string& log) {
    std::string cause = DaemonFailureCause(log);
    return what + (cause.empty() ? " (its log names no error)" : ": " + cause) +
           "\nthe last lines of the daemon's log:\n" + LastLines(log, 20);
}

class DockerTestEngine {
public:
    // The programs of Debian's docker.io (the daemon is in /usr/bin where
    // docker-ce is installed instead) and busybox-static.
    static constexpr const char* kDaemons[] = {"/usr/sbin/dockerd", "/usr/bin/dockerd"};
    static constexpr const char* kClient = "/usr/bin/docker";
    static constexpr const char* kBusybox = "/bin/busybox";
    // dockerd uses the machine's containerd when this socket exists, and starts its own otherwise.
    static constexpr const char* kMachineContainerd = "/run/containerd/containerd.sock";

    // Returns nullptr and explains why (with the daemon's log) when the engine cannot be had.
    static std::unique_ptr<DockerTestEngine> Start(std::string& whyNot) {
        const char* daemon = nullptr;
        for (const char* d : kDaemons)
            if (!daemon && ::access(d, X_OK) == 0) daemon = d;
        for (const char* tool : {daemon ? daemon : "dockerd", kClient, kBusybox}) {
            if (!daemon || ::access(tool, X_OK) != 0) {
                whyNot = std::string(tool) + " is not installed (scripts/install-deps.sh test installs it)";
                return nullptr;
            }
        }
        std::unique_ptr<DockerTestEngine> e(new DockerTestEngine(daemon));
        if (!e->setUp(whyNot)) return nullptr;
        return e;
    }

    ~DockerTestEngine() {
        stopDaemon();
        if (sharedContainerd_) {
            for (const auto& ns : {namespace_, namespace_ + "-plugins"})
                RunTool({"ctr", "--address", kMachineContainerd, "namespaces", "remove", ns});
        }
        // A daemon that did not stop in time may leave mounts behind; removing
        // files through them would reach into what they show.
        unmountBelow(dir_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // For DOCKER_HOST.
    std::string Host() const { return "unix://" + dir_ + "/docker.sock"; }
    // A folder holding only `docker`, the client that came with the daemon, to put first on PATH.
    std::string ClientDir() const { return dir_ + "/bin"; }
    // For DOCKER_CONFIG: keeps the user's client settings out.
    std::string ConfigDir() const { return dir_ + "/config"; }
    static std::string Image() { return "tw-busybox:test"; }
    std::string Log() const { return ReadTextFile(dir_ + "/dockerd.log"); }

private:
    explicit DockerTestEngine(std::string daemon) : daemonProgram_(std::move(daemon)) {}

    // Runs the client against this daemon; its output is appended to dir/client.log.
    int client(std::vector<std::string> args) const {
        args.insert(args.begin(), kClient);
        pid_t pid = SpawnProcess(args, {{"DOCKER_HOST", Host()}, {"DOCKER_CONFIG", ConfigDir()}}, dir_ + "/client.log");
        return pid < 0 ? -1 : WaitExit(pid);
    }

    bool setUp(std::string& whyNot) {
        char tmpl[] = "/tmp/tw-docker-XXXXXX";  // short: the daemon's sockets must fit sun_path
        if (!::mkdtemp(tmpl)) {
            whyNot = "mkdtemp failed";
            return false;
        }
        dir_ = tmpl;
        namespace fs = std::filesystem;
        fs::create_directories(ClientDir());
        fs::create_directories(ConfigDir());
        fs::create_symlink(kClient, ClientDir() + "/docker");

        // Its own containerd namespaces keep this daemon apart should it share
        // the machine's containerd; they are removed from it afterwards.
        sharedContainerd_ = fs::exists(kMachineContainerd);
        namespace_ = "tw-test-" + fs::path(dir_).filename().string();
        const std::string& ns = namespace_;
        daemon_ = SpawnProcess(
            {daemonProgram_, "--host", Host(), "--data-root", dir_ + "/data", "--exec-root", dir_ + "/exec",
             "--pidfile", dir_ + "/dockerd.pid", "--iptables=false", "--ip6tables=false", "--bridge=none",
             "--containerd-namespace", ns, "--containerd-plugins-namespace", ns + "-plugins"},
            {}, dir_ + "/dockerd.log");
        // "docker version" succeeds only once the daemon answers API calls.
        auto answers = [&] { return client({"version"}) == 0; };
        if (daemon_ < 0 || !WaitUntil(answers, daemon_)) {
            whyNot = DaemonFailureReport("dockerd did not start", Log());
            return false;
        }
        if (!makeImage(whyNot)) {
            whyNot += "\nthe client's output:\n" + LastLines(ReadTextFile(dir_ + "/client.log"), 20) + "\n" +
                      DaemonFailureReport("the daemon", Log());
            return false;
        }
        return true;
    }

    // A root file system of busybox, a link per applet, a passwd and group
    // file and /tmp, imported as one layer.
    bool makeImage(std::string& whyNot) {
        namespace fs = std::filesystem;
        std::string root = dir_ + "/rootfs";
        fs::create_directories(root + "/bin");
        fs::create_directories(root + "/etc");
        fs::create_directories(root + "/tmp");
        fs::permissions(root + "/tmp", fs::perms::all | fs::perms::sticky_bit);
        fs::copy_file(kBusybox, root + "/bin/busybox");
        pid_t list = SpawnProcess({kBusybox, "--list"}, {}, dir_ + "/applets");
        if (list < 0 || WaitExit(list) != 0) {
            whyNot = "busybox --list failed";
            return false;
        }
        std::istringstream applets(ReadTextFile(dir_ + "/applets"));
        for (std::string name; std::getline(applets, name);)
            if (!name.empty() && name != "busybox") fs::create_symlink("busybox", root + "/bin/" + name);
        WriteTextFile(root + "/etc/passwd",
                      "root:x:0:0:root:/root:/bin/sh\n"
                      "user:x:1000:1000:user:/workdir:/bin/sh\n");
        WriteTextFile(root + "/etc/group", "root:x:0:\nuser:x:1000:\n");
        // Readable for every user whatever the umask: the tests run as 1000 and others.
        for (const auto& e : fs::recursive_directory_iterator(root))
            if (!e.is_symlink()) fs::permissions(e.path(), readable(e.is_directory()), fs::perm_options::add);
        fs::permissions(root, readable(true), fs::perm_options::add);
        if (RunTool({"tar", "--numeric-owner", "--owner=0", "--group=0", "-C", root, "-cf", dir_ + "/rootfs.tar",
                     "."}) != 0) {
            whyNot = "tar of the image's root file system failed";
            return false;
        }
        if (client({"import", dir_ + "/rootfs.tar", Image()}) != 0) {
            whyNot = "docker import failed";
            return false;
        }
        return true;
    }

    // SIGTERM lets the daemon stop its containers and containerd and undo its
    // mounts; one that hangs is killed after a generous wait.
    void stopDaemon() {
        if (daemon_ <= 0) return;
        ::kill(daemon_, SIGTERM);
        for (int i = 0; i < 1500; ++i) {
            if (::waitpid(daemon_, nullptr, WNOHANG) != 0) {
                daemon_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(daemon_, SIGKILL);
        WaitExit(daemon_);
        daemon_ = -1;
    }

    static std::filesystem::perms readable(bool directory) {
        using std::filesystem::perms;
        perms p = perms::owner_read | perms::group_read | perms::others_read;
        return directory ? p | perms::owner_exec | perms::group_exec | perms::others_exec : p;
    }

    static void unmountBelow(const std::string& dir) {
        if (dir.empty()) return;
        std::vector<std::string> points;
        std::ifstream in("/proc/self/mountinfo");
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            std::string id, parent, devno, root, point;
            fields >> id >> parent >> devno >> root >> point;
            if (point == dir || point.starts_with(dir + "/")) points.push_back(point);
        }
        // Deepest first.
        std::sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
        for (const auto& p : points) ::umount2(p.c_str(), MNT_DETACH);
    }

    std::string daemonProgram_;
    std::string dir_;
    std::string namespace_;
    bool sharedContainerd_ = false;
    pid_t daemon_ = -1;
};

}  // namespace tw::testsupport
