#pragma once
// Errors travel between parts as values; ending the process is a separate,
// single mechanism (ExitRequest) so callers and tests stay in control.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tw {

// A problem at a place of an input text; line and column count from 1 and are
// 0 when the problem has no place.
struct Problem {
    uint32_t line = 0;
    uint32_t column = 0;
    std::string text;
};

struct Error {
    std::string message;
    // The located problems behind the message, when it comes from reading a text;
    // the message then lists them, one a line, as "line N: text".
    std::vector<Problem> problems;

    explicit Error(std::string m) : message(std::move(m)) {}
    explicit Error(std::vector<Problem> ps) : problems(std::move(ps)) {
        for (const auto& p : problems) {
            if (!message.empty()) message += '\n';
            if (p.line) message += "line " + std::to_string(p.line) + ": ";
            message += p.text;
        }
    }
    const std::string& Text() const { return message; }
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
