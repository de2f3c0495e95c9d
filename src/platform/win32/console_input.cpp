/*
 * Fill replaces the pending text with one console read converted to UTF-8; Take hands it out by
 * bytes, so a character may be split between calls.
 */
#include "platform/win32/console_input.h"

#include <algorithm>

#include "platform/win32/wide.h"

namespace tw::platform::win32 {

size_t ConsoleInput::Take(char* buf, size_t n) {
    size_t k = std::min(n, pending_.size() - pos_);
    pending_.copy(buf, k, pos_);
    pos_ += k;
    if (pos_ == pending_.size()) {
        pending_.clear();
        pos_ = 0;
    }
    return k;
}

bool ConsoleInput::Fill(HANDLE in) {
    pending_.clear();
    pos_ = 0;
    wchar_t wbuf[4096];
    DWORD got = 0;
    // Room is left for the second half of a pair.
    if (!ReadConsoleW(in, wbuf, 4095, &got, nullptr)) return false;
    // Nothing read leaves nothing pending, and wbuf[got - 1] below needs got > 0.
    if (got == 0) return true;
    if (wbuf[got - 1] >= 0xD800 && wbuf[got - 1] <= 0xDBFF) {
        DWORD more = 0;
        if (ReadConsoleW(in, wbuf + got, 1, &more, nullptr)) got += more;
    }
    DWORD mode = 0;
    // Ctrl+Z counts only as the first unit; the rest of that read is dropped.
    if (wbuf[0] == 0x1A && GetConsoleMode(in, &mode) && (mode & ENABLE_LINE_INPUT)) {
        ended_ = true;
        return true;
    }
    pending_ = Narrow(std::wstring_view(wbuf, got));
    return true;
}

}  // namespace tw::platform::win32
