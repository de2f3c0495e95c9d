#pragma once
// Checks that stay on in every build: a broken invariant stops the program
// at once, naming where, instead of reading memory that holds no value.
#include <source_location>

namespace tw {

// Prints "tarnwick: FILE:LINE: check failed: WHAT" to standard error and aborts.
[[noreturn]] void CheckFailed(const char* what, const std::source_location& where);

inline void Check(bool holds, const char* what, const std::source_location& where = std::source_location::current()) {
    if (!holds) CheckFailed(what, where);
}

}  // namespace tw
