// One thread, started at the first pipe handed over, waits on every held
// pipe at once. It never blocks the run: the entries go on while it copies.
#include "platform/posix/output_relay.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/posix/fd_wait.h"
#include "platform/process.h"

namespace tw::platform {

namespace {

constexpr size_t kRelayBuffer = size_t{16} * 1024;
// The wait helper's share: the wake pipe takes one of its slots.
constexpr size_t kMostHeld = 15;

struct Held {
    int fd;
    std::shared_ptr<Writer> dst;
    bool dropping;
};

class Relay {
public:
    void Add(int fd, std::shared_ptr<Writer> dst, bool dropping) {
        std::lock_guard<std::mutex> lock(mu_);
        if (!started_ && !start()) {
            // Without a thread there is nobody to read: closing is all that is left.
            ::close(fd);
            return;
        }
        if (held_.size() >= kMostHeld) {
            // Rare: that many background writers at once. The newest is not
            // read; it sees the pipe closed, as without a relay.
            ::close(fd);
            return;
        }
        held_.push_back({fd, std::move(dst), dropping});
        wake();
    }

    void End() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (!started_) return;
            ending_ = true;
            wake();
        }
        thread_.join();
        std::lock_guard<std::mutex> lock(mu_);
        for (Held& h : held_) ::close(h.fd);
        held_.clear();
        ::close(wake_[0]);
        ::close(wake_[1]);
        started_ = ending_ = false;
    }

private:
    bool start() {
        if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
        try {
            thread_ = std::thread([this] { loop(); });
        } catch (...) {
            ::close(wake_[0]);
            ::close(wake_[1]);
            return false;
        }
        started_ = true;
        return true;
    }

    void wake() { (void)!::write(wake_[1], "!", 1); }  // a full pipe is awake enough

    void loop() {
        std::unique_ptr<char[]> buf(new char[kRelayBuffer]);
        for (;;) {
            pollfd fds[kMostHeld + 1];
            size_t n = 0;
            bool ending;
            {
                std::lock_guard<std::mutex> lock(mu_);
                ending = ending_;
                for (const Held& h : held_) fds[n++] = {h.fd, POLLIN, 0};
            }
            fds[n] = {wake_[0], POLLIN, 0};
            // At the end, only what is there already: one look, no waiting.
            auto w = posix::WaitUntil(fds, n + 1, posix::InterruptWatch::None,
                                      ending ? posix::WaitClock::now() : posix::kNoDeadline);
            if (!w) return;
            if (fds[n].revents) {
                char drain[64];
                while (::read(wake_[0], drain, sizeof drain) > 0) {}
            }
            for (size_t i = 0; i < n; ++i)
                if (fds[i].revents) copyOnce(fds[i].fd, buf.get());
            if (ending) return;
        }
    }

    // One read of a held pipe into its writer; at its end it is closed. Only
    // this thread removes entries, so the one found stays while the lock is
    // let go for the write (a slow reader of ours must not hold up Add).
    void copyOnce(int fd, char* buf) {
        ssize_t got = ::read(fd, buf, kRelayBuffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
        std::unique_lock<std::mutex> lock(mu_);
        auto it = std::find_if(held_.begin(), held_.end(), [fd](const Held& h) { return h.fd == fd; });
        if (it == held_.end()) return;
        if (got <= 0) {
            ::close(fd);
            held_.erase(it);
            return;
        }
        if (it->dropping) return;
        std::shared_ptr<Writer> dst = it->dst;
        lock.unlock();
        auto [written, err] = dst->Write(std::string_view(buf, static_cast<size_t>(got)));
        if (!err) return;
        lock.lock();
        for (Held& h : held_)
            if (h.fd == fd) h.dropping = true;
    }

    std::mutex mu_;
    std::thread thread_;
    int wake_[2] = {-1, -1};
    std::vector<Held> held_;
    bool started_ = false;
    bool ending_ = false;
};

Relay& relay() {
    // Never destroyed: the end of the run ends it, and a static destructor
    // running after that would have nothing to do.
    static Relay* const r = new Relay();
    return *r;
}

}  // namespace

void posix::RelayInBackground(int fd, std::shared_ptr<Writer> dst, bool dropping) {
    relay().Add(fd, std::move(dst), dropping);
}

void EndBackgroundOutput() { relay().End(); }

}  // namespace tw::platform
