// spawn_floor [--posix-spawn] N PROGRAM ARG...: starts the program N times,
// one after the other, and waits for each: the least any runner of commands
// can do, and so the floor for the cost of one script entry. By default with
// vfork and execve, the cheapest start there is (the child inherits our
// streams and does nothing before execve); with --posix-spawn through the C
// library's posix_spawn, which also resets every signal in the child. The
// program is looked up on PATH once, as a runner that caches the search would.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
    bool posixSpawn = argc > 1 && std::strcmp(argv[1], "--posix-spawn") == 0;
    if (posixSpawn) {
        --argc;
        ++argv;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: spawn_floor [--posix-spawn] N PROGRAM [ARG...]\n");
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
        } else {
            pid = vfork();
            if (pid == 0) {
                execve(file, args, environ);
                _exit(127);
            }
            if (pid < 0) {
                std::perror("vfork");
                return 1;
            }
        }
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    }
    return 0;
}
