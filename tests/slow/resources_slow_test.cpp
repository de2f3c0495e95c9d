// Long runs through the built program: ten thousand entries leave our
// descriptors and memory where they were, and a gigabyte on each output
// stream at once arrives byte for byte through the output correctors.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/run_binary.h"
#include "slow/stream_gen.h"

namespace tw::slow {
namespace {

using e2e::RunResult;

class SlowTest : public e2e::BinaryTest {};

TEST_F(SlowTest, TenThousandEntriesLeaveDescriptorsAndMemoryFlat) {
    // An entry's shell is our child, so $PPID is the program itself.
    const std::string mark =
        "'echo \"$(grep VmRSS /proc/$PPID/status | tr -s \" \" | cut -d\" \" -f2)"
        " $(ls /proc/$PPID/fd | wc -l)\" >> marks'";
    const int marks[] = {100, 1000, 10000};
    std::string yml = "many:\n  shell: {type: custom, bootCommand: [sh, -c]}\n  script:\n";
    for (int i = 1, next = 0; i <= 10000; ++i) {
        bool marked = next < 3 && i == marks[next];
        yml += "    - " + (marked ? mark : std::string("'true'")) + "\n";
        if (marked) ++next;
    }
    write("tarnwick.yml", yml);

    RunResult r = tw({"many"});
    ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0) << r.err;
    std::istringstream in(read("marks"));
    long rss[3] = {}, fds[3] = {};
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(in >> rss[k] >> fds[k]) << read("marks");
    EXPECT_EQ(fds[2], fds[0]) << read("marks");
#ifndef __SANITIZE_ADDRESS__
    // In kB. The address checker keeps freed memory back on purpose, so the
    // comparison means nothing under it.
    EXPECT_LE(rss[2], rss[0] + 1024) << read("marks");
#endif
}

// FNV-1a: every byte and its place count.
struct Fnv {
    uint64_t h = 14695981039346656037ull;
    void Add(unsigned char c) { h = (h ^ c) * 1099511628211ull; }
};

// What a bash job's stream shows: a carriage return before every line feed.
void addConverted(Fnv& f, const unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (p[i] == '\n') f.Add('\r');
        f.Add(p[i]);
    }
}

uint64_t expectedHash(uint64_t seed, uint64_t bytes) {
    StreamGen gen(seed);
    std::vector<unsigned char> buf(1 << 16);
    Fnv f;
    while (bytes > 0) {
        size_t n = bytes < buf.size() ? static_cast<size_t>(bytes) : buf.size();
        gen.Fill(buf.data(), buf.size());
        addConverted(f, buf.data(), n);
        bytes -= n;
    }
    return f.h;
}

TEST_F(SlowTest, GigabyteOnEachStreamAtOnceArrivesExactly) {
    const uint64_t kBytes = 1ull << 30;
    write("tarnwick.yml",
          "big:\n"
          "  shell: {type: bash, bootCommand: [sh, -c]}\n"
          "  script:\n"
          "    - '\"$GEN\" 1 " +
              std::to_string(kBytes) + " & \"$GEN\" 2 " + std::to_string(kBytes) + " >&2; wait'\n");

    int out[2], err[2];
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(err), 0);
    std::string gen = std::string("GEN=") + STREAM_GEN;
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) _exit(126);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::closefrom(3);
        ::execl(TARNWICK_BIN, TARNWICK_BIN, "-e", gen.c_str(), "big", static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);

    // Our own lines (banner, plan, the entry's summary) come first on
    // standard output; the child's bytes follow the summary's line end.
    const std::string summaryEnd = "\x1b[34m\x1b[0m\n";
    std::string head;
    bool inChildOutput = false;
    Fnv outHash, errHash;
    uint64_t outBytes = 0, errBytes = 0;
    std::vector<unsigned char> buf(1 << 16);
    std::vector<pollfd> fds{{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (auto& p : fds) {
            if (p.fd < 0 || !p.revents) continue;
            ssize_t n = ::read(p.fd, buf.data(), buf.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ::close(p.fd);
                p.fd = -1;
                continue;
            }
            const unsigned char* data = buf.data();
            size_t len = static_cast<size_t>(n);
            if (p.fd == out[0] && !inChildOutput) {
                head.append(reinterpret_cast<const char*>(data), len);
                size_t at = head.find(summaryEnd);
                if (at == std::string::npos) continue;
                inChildOutput = true;
                std::string rest = head.substr(at + summaryEnd.size());
                for (unsigned char c : rest) outHash.Add(c);
                outBytes += rest.size();
                continue;
            }
            Fnv& h = p.fd == out[0] ? outHash : errHash;
            for (size_t i = 0; i < len; ++i) h.Add(data[i]);
            (p.fd == out[0] ? outBytes : errBytes) += len;
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << head;
    ASSERT_TRUE(inChildOutput) << head;
    EXPECT_GT(outBytes, kBytes);
    EXPECT_GT(errBytes, kBytes);
    EXPECT_EQ(outHash.h, expectedHash(1, kBytes)) << outBytes << " bytes on standard output";
    EXPECT_EQ(errHash.h, expectedHash(2, kBytes)) << errBytes << " bytes on standard error";
}

}  // namespace
}  // namespace tw::slow
