// spawn_floor [--posix-spawn | --capture] N PROGRAM ARG...: starts the
// program N times, one after the other, and waits for each: the least any
// runner of commands can do, and so the floor for the cost of one script
// entry. By default with vfork and execve, the cheapest start there is (the
// child inherits our streams and does nothing before execve); with
// --posix-spawn through the C library's posix_spawn, which also resets every
// signal in the child; with --capture by vfork, but the child's standard
// output and error go to two pipes that are read to their end before the
// wait, the least a runner that sees its children's output can do. The
// program is looked up on PATH once, as a runner that caches the search would.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

namespace {

// The vfork in a frame of its own, so the child borrows only this one and
// nothing of the caller's loop is live across the second return. With out
// and err at -1 the child keeps our streams.
pid_t startChild(const char* file, char** args, int out, int err) {
    pid_t pid = vfork();
    if (pid == 0) {
        if (out >= 0 && (dup2(out, 1) < 0 || dup2(err, 2) < 0)) _exit(127);
        execve(file, args, environ);
        _exit(127);
    }
    return pid;
}

}  // namespace

int main(int argc, char** argv) {
    bool posixSpawn = argc > 1 && std::strcmp(argv[1], "--posix-spawn") == 0;
    bool capture = argc > 1 && std::strcmp(argv[1], "--capture") == 0;
    if (posixSpawn || capture) {
        --argc;
        ++argv;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: spawn_floor [--posix-spawn | --capture] N PROGRAM [ARG...]\n");
        return 2;
    }
    long n = std::strtol(argv[1], nullptr, 10);
    std::string path = argv[2];
    if (path.find('/') == std::string::npos) {
        const char* dirs = std::getenv("PATH");
        std::string all = dirs ? dirs : "/usr/bin:/bin";
        for (size_t start = 0; start <= all.size();) {
            size_t end = all.find(':', start);
            if (end == std::string::npos) end = all.size();
            std::string candidate = all.substr(start, end - start) + "/" + argv[2];
            if (access(candidate.c_str(), X_OK) == 0) {
                path = candidate;
                break;
            }
            start = end + 1;
        }
    }
    const char* file = path.c_str();
    char** args = argv + 2;
    for (long i = 0; i < n; ++i) {
        pid_t pid;
        if (posixSpawn) {
            if (int rc = posix_spawn(&pid, file, nullptr, nullptr, args, environ); rc != 0) {
                std::fprintf(stderr, "spawn: %s\n", std::strerror(rc));
                return 1;
            }
        } else if (capture) {
            int out[2], err[2];
            if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
                std::perror("pipe2");
                return 1;
            }
            pid = startChild(file, args, out[1], err[1]);
            if (pid < 0) {
                std::perror("vfork");
                return 1;
            }
            close(out[1]);
            close(err[1]);
            pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
            for (int open = 2; open > 0;) {
                if (poll(fds, 2, -1) < 0 && errno != EINTR) {
                    std::perror("poll");
                    return 1;
                }
                for (pollfd& f : fds) {
                    if (f.fd < 0 || !f.revents) continue;
                    char buf[4096];
                    ssize_t got = read(f.fd, buf, sizeof buf);
                    if (got > 0) continue;  // a floor: the bytes go nowhere
                    if (got < 0 && errno == EINTR) continue;
                    close(f.fd);
                    f.fd = -1;
                    --open;
                }
            }
        } else {
            pid = startChild(file, args, -1, -1);
            if (pid < 0) {
                std::perror("vfork");
                return 1;
            }
        }
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    }
    return 0;
}
