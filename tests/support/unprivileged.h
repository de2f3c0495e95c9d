#pragma once
// Root passes every permission check. A test of what a permission stops makes
// the effective user and group nobody's for the object's lifetime; the real
// ids stay root's, so the destructor takes root back. Programs started
// meanwhile run as nobody, without root's capabilities.
#include <sys/types.h>
#include <unistd.h>

namespace tw::testsupport {

class UnprivilegedWhenRoot {
public:
    UnprivilegedWhenRoot() : wasRoot_(::geteuid() == 0) {
        if (wasRoot_) ok_ = ::setegid(kNobody) == 0 && ::seteuid(kNobody) == 0;
    }
    ~UnprivilegedWhenRoot() {
        if (!wasRoot_) return;
        // Nothing is left to do when root cannot be taken back; the test fails on its own.
        if (::seteuid(0) != 0 || ::setegid(0) != 0) return;
    }
    UnprivilegedWhenRoot(const UnprivilegedWhenRoot&) = delete;
    UnprivilegedWhenRoot& operator=(const UnprivilegedWhenRoot&) = delete;

    // False when we were root and could not leave its privileges.
    bool ok() const { return ok_; }

private:
    static constexpr uid_t kNobody = 65534;
    bool wasRoot_;
    bool ok_ = true;
};

}  // namespace tw::testsupport
