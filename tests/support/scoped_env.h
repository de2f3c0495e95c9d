#pragma once
// Sets or unsets an environment variable of the test process for the
// lifetime of the object, then puts the old value (or its absence) back.
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace tw::testsupport {

class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        if (value) ::setenv(name_.c_str(), value->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    // The value before this object changed it.
    const std::optional<std::string>& Old() const { return old_; }

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace tw::testsupport
