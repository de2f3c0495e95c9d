#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/console.h"

namespace tw::platform {

namespace {

class FdWriter : public Writer {
public:
    explicit FdWriter(int fd) : fd_(fd) {}
    std::pair<size_t, MaybeError> Write(std::string_view data) override {
        size_t done = 0;
        while (done < data.size()) {
            ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                return {done, Error(std::strerror(errno))};
            }
            done += static_cast<size_t>(n);
        }
        return {done, std::nullopt};
    }

private:
    int fd_;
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

}  // namespace tw::platform
