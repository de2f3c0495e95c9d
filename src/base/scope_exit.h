#pragma once
// Undoing a change when a scope ends, however it ends: a return or an
// exception as much as the last line.
#include <utility>

namespace tw {

// Calls f once, when it goes out of scope. Neither copied nor moved, so the
// call happens exactly once; a function may still return one by value.
template <typename F>
class [[nodiscard]] ScopeExit {
public:
    explicit ScopeExit(F f) : f_(std::move(f)) {}
    ~ScopeExit() { f_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    F f_;
};

}  // namespace tw
