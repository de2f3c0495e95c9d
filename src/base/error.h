#pragma once
// Errors travel between parts as values; ending the process is a separate,
// single mechanism (ExitRequest) so callers and tests stay in control.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/check.h"

namespace tw {

// A problem at a place of an input text; line and column count from 1 and are
// 0 when the problem has no place.
struct Problem {
    uint32_t line = 0;
    uint32_t column = 0;
    std::string text;
};

class Error {
public:
    // The located problems behind the message, when it comes from reading a text;
    // the message then lists them, one a line, as "line N: text".
    std::vector<Problem> problems;

    explicit Error(std::string m) : message_(std::move(m)) {}
    explicit Error(std::vector<Problem> ps) : problems(std::move(ps)) {
        for (const auto& p : problems) {
            if (!message_.empty()) message_ += '\n';
            if (p.line) message_ += "line " + std::to_string(p.line) + ": ";
            message_ += p.text;
        }
    }
    const std::string& Text() const { return message_; }

private:
    std::string message_;
};

// The outcome of an operation that produces nothing: no error means
// success. It must be looked at: a call that drops one does not compile
// (cast to void, with a comment, where dropping it is right). Reading the
// error of a success stops the program, naming the place.
class [[nodiscard]] MaybeError {
public:
    MaybeError() = default;
    MaybeError(std::nullopt_t) {}
    MaybeError(Error err) : error_(std::move(err)) {}

    bool has_value() const { return error_.has_value(); }
    explicit operator bool() const { return has_value(); }
    const Error& value(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) const {
        Check(has_value(), "MaybeError holds no error", file, line);
        return *error_;
    }
    Error& value(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) {
        Check(has_value(), "MaybeError holds no error", file, line);
        return *error_;
    }
    const Error& operator*() const { return value(); }
    Error& operator*() { return value(); }
    const Error* operator->() const { return &value(); }
    Error* operator->() { return &value(); }
    void reset() { error_.reset(); }
    template <typename... Args>
    Error& emplace(Args&&... args) {
        return error_.emplace(std::forward<Args>(args)...);
    }

    friend bool operator==(const MaybeError& m, std::nullopt_t) { return !m.has_value(); }

private:
    std::optional<Error> error_;
};

// A value or an error, for operations that produce something. Reading the
// side it does not hold stops the program, naming the place.
template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(Error err) : error_(std::move(err)) {}
    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    T& value(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) {
        Check(ok(), "Result holds an error, not a value", file, line);
        return *value_;
    }
    const T& value(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) const {
        Check(ok(), "Result holds an error, not a value", file, line);
        return *value_;
    }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const Error& error(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) const {
        Check(!ok(), "Result holds a value, not an error", file, line);
        return *error_;
    }

private:
    std::optional<T> value_;
    std::optional<Error> error_;
};

}  // namespace tw
