/*
 * Move-only ownership of a handle: whichever object holds it last closes it on destruction or
 * reset, and null is the single empty state.
 */
#pragma once
// Owns one kernel handle of the Win32 back ends.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace tw::platform::win32 {

class OwnedHandle {
public:
    OwnedHandle() = default;
    // CreateFileW fails with INVALID_HANDLE_VALUE, CreateEventW with null; storing both as null
    // lets one bool test cover either.
    explicit OwnedHandle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    OwnedHandle(OwnedHandle&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
    OwnedHandle& operator=(OwnedHandle&& o) noexcept {
        // Without this check a self-move would close the handle and end up empty.
        if (this != &o) {
            reset();
            h_ = o.h_;
            o.h_ = nullptr;
        }
        return *this;
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() { reset(); }

    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    // Gives the handle up unclosed.
    HANDLE release() {
        HANDLE h = h_;
        h_ = nullptr;
        return h;
    }
    // The old handle is closed before h is stored, so h must not be the one already held.
    void reset(HANDLE h = nullptr) {
        if (h_) CloseHandle(h_);
        h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
    }

private:
    HANDLE h_ = nullptr;
};

}  // namespace tw::platform::win32
