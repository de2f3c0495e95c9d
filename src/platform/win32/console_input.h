#pragma once
// Reading a console: ReadConsoleW gives UTF-16, the program works in UTF-8.
// Shared by our standard input and the pseudo-console runner's input task.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstddef>
#include <string>

namespace tw::platform::win32 {

// What one console read gave, handed out in pieces of any size.
class ConsoleInput {
public:
    // Text of the last read not yet taken.
    bool HasPending() const { return pos_ < pending_.size(); }
    // Ctrl+Z began a read in line mode: the end of the input, as for the
    // system's own console programs. In raw mode it is a key like any other.
    bool Ended() const { return ended_; }
    // Copies up to n bytes of the pending text; 0 when there is none.
    size_t Take(char* buf, size_t n);
    // One read of the console in. A surrogate pair split by the read is
    // completed with one more. False when the read failed (GetLastError).
    bool Fill(HANDLE in);

private:
    std::string pending_;
    size_t pos_ = 0;
    bool ended_ = false;
};

}  // namespace tw::platform::win32
