#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/console.h"

namespace tw::platform {

namespace {

std::atomic<bool> gOutputLost{false};

// One of our standard output streams. The first failed write is reported to
// its caller (the running entry fails of it); from then on the stream is
// known to be gone and later writes are dropped without an error, so the
// failure path still runs its commands. Either way the run cannot end with 0.
class FdWriter : public Writer {
public:
    explicit FdWriter(int fd) : fd_(fd) {}
    std::pair<size_t, MaybeError> Write(std::string_view data) override {
        if (lost_.load()) return {data.size(), std::nullopt};
        size_t done = 0;
        while (done < data.size()) {
            ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                // A caller may hand us a non-blocking stream: wait until it
                // takes more instead of losing the rest.
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    pollfd p{fd_, POLLOUT, 0};
                    if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
                }
                int err = errno;
                lost_.store(true);
                gOutputLost.store(true);
                return {done, Error(std::strerror(err))};
            }
            done += static_cast<size_t>(n);
        }
        return {done, std::nullopt};
    }

private:
    int fd_;
    std::atomic<bool> lost_{false};
};

class FdReader : public Reader {
public:
    explicit FdReader(int fd) : fd_(fd) {}
    std::pair<size_t, MaybeError> Read(char* buf, size_t n) override {
        for (;;) {
            ssize_t k = ::read(fd_, buf, n);
            if (k < 0) {
                if (errno == EINTR) continue;
                return {0, Error(std::strerror(errno))};
            }
            return {static_cast<size_t>(k), std::nullopt};
        }
    }

private:
    int fd_;
};

}  // namespace

Writer& StdoutWriter() {
    static FdWriter w(1);
    return w;
}
Writer& StderrWriter() {
    static FdWriter w(2);
    return w;
}
Reader& StdinReader() {
    static FdReader r(0);
    return r;
}
bool StdoutIsTerminal() { return ::isatty(1) == 1; }

bool OutputLost() { return gOutputLost.load(); }

MaybeError EnsureStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free descriptor: fd itself, as those below it are open.
        int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened < 0) return Error(std::string("open /dev/null: ") + std::strerror(errno));
        if (opened != fd) {
            ::close(opened);
            return Error("open /dev/null: got descriptor " + std::to_string(opened) + " for " + std::to_string(fd));
        }
    }
    return std::nullopt;
}

}  // namespace tw::platform
