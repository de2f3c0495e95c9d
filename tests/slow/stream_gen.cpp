// stream_gen SEED BYTES: writes BYTES bytes of the seed's stream to standard
// output.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "stream_gen.h"

// Writes the stream in blocks of up to 64 KiB, resuming after partial or interrupted writes; exits
// 2 on a wrong argument count, 1 when writing fails.
int main(int argc, char** argv) {
    if (argc != 3) return 2;
    tw::slow::StreamGen gen(std::strtoull(argv[1], nullptr, 10));
    unsigned long long left = std::strtoull(argv[2], nullptr, 10);
    static unsigned char buf[1 << 16];
    while (left > 0) {
        size_t n = left < sizeof buf ? static_cast<size_t>(left) : sizeof buf;
        // Fill needs a multiple of 8, so a shorter last block is cut only when written.
        gen.Fill(buf, sizeof buf);
        for (size_t done = 0; done < n;) {
            ssize_t w = ::write(1, buf + done, n - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return 1;
            done += static_cast<size_t>(w);
        }
        left -= n;
    }
    return 0;
}
