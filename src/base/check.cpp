#include "base/check.h"

#include <cstdio>
#include <cstdlib>

namespace tw {

void CheckFailed(const char* what, const std::source_location& where) {
    std::fprintf(stderr, "tarnwick: %s:%u: check failed: %s\n", where.file_name(), static_cast<unsigned>(where.line()),
                 what);
    std::fflush(stderr);
    std::abort();
}

}  // namespace tw
