#pragma once
// Checks that stay on in every build: a broken invariant stops the program
// at once, naming where, instead of reading memory that holds no value.
//
// A function that checks for its caller takes the caller's place as
// defaulted arguments: `const char* file = __builtin_FILE(), unsigned line =
// __builtin_LINE()` (GCC and Clang fill them in at the call; the standard
// source_location is not there in every compiler we build with).

namespace tw {

// Prints "tarnwick: FILE:LINE: check failed: WHAT" to standard error and aborts.
[[noreturn]] void CheckFailed(const char* what, const char* file, unsigned line);

inline void Check(bool holds, const char* what, const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) {
    if (!holds) CheckFailed(what, file, line);
}

}  // namespace tw
