#pragma once
// Errors travel between parts as values; ending the process is a separate,
// single mechanism (ExitRequest) so callers and tests stay in control.
#include <optional>
#include <string>
#include <utility>

namespace tw {

struct Error {
    std::string message;
    explicit Error(std::string m) : message(std::move(m)) {}
    const std::string& text() const { return message; }
};

// No value means success.
using MaybeError = std::optional<Error>;

// A value or an error, for operations that produce something.
template <typename T>
class Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(Error err) : error_(std::move(err)) {}
    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    T& value() { return *value_; }
    const T& value() const { return *value_; }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    const Error& error() const { return *error_; }

private:
    std::optional<T> value_;
    std::optional<Error> error_;
};

}  // namespace tw
