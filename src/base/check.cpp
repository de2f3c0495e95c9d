#include "base/check.h"

#include <cstdio>
#include <cstdlib>

namespace tw {

void CheckFailed(const char* what, const char* file, unsigned line) {
    // Nothing to do if standard error is gone: the abort says enough.
    static_cast<void>(std::fprintf(stderr, "tarnwick: %s:%u: check failed: %s\n", file, line, what));
    static_cast<void>(std::fflush(stderr));
    std::abort();
}

}  // namespace tw
