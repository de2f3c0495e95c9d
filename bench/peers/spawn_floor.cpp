// spawn_floor N PROGRAM ARG...: starts the program N times, one after the
// other, with posix_spawn and waits for each: the least any runner of
// commands can do, and so the floor for the cost of one script entry. The
// program is looked up on PATH once, as a runner that caches the search would.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: spawn_floor N PROGRAM [ARG...]\n");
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
    for (long i = 0; i < n; ++i) {
        pid_t pid;
        if (int rc = posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv + 2, environ); rc != 0) {
            std::fprintf(stderr, "spawn: error %d\n", rc);
            return 1;
        }
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    }
    return 0;
}
