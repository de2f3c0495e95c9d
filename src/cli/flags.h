#pragma once
// A flag set with the conventions every command shares: long names after one
// or two dashes, values as -name=value or the next word, booleans that never
// take the next word, and parsing that stops at the first positional word.
// Errors and -h/-help end the process (status 2 and 0).
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace tw::cli {

// One flag's storage. The parser calls Set once per occurrence.
class FlagValue {
public:
    enum class Kind { Text, Bool, Other };
    virtual ~FlagValue() = default;
    virtual MaybeError Set(const std::string& value) = 0;
    virtual std::string String() const = 0;
    virtual Kind GetKind() const { return Kind::Other; }
};

class FlagSet {
public:
    FlagSet(std::string name, Console& console);

    // Each binds a flag to caller-owned storage, which starts at the default.
    void String(std::string* target, const std::string& name, const std::string& def, const std::string& usage);
    void Bool(bool* target, const std::string& name, bool def, const std::string& usage);
    // The caller keeps value alive as long as the set.
    void Var(FlagValue* value, const std::string& name, const std::string& usage);

    void SetUsage(std::function<void()> usage) { usage_ = std::move(usage); }
    void Usage() const;
    // The listing of every flag, in lexical order of the names, on standard error.
    void PrintDefaults() const;
    std::string Defaults() const;

    // Parses the words after the command word; on an error or a request for
    // help prints and ends the process.
    void Parse(const std::vector<std::string>& words);

    // The words left after the flags, in order.
    const std::vector<std::string>& Args() const { return args_; }
    const std::string& Name() const { return name_; }

private:
    struct Flag {
        std::string usage;
        FlagValue* value;
        std::string def;  // the value's text when it was defined
    };
    [[noreturn]] void fail(const std::string& line, const std::string& hint = "") const;
    void define(const std::string& name, FlagValue* value, const std::string& usage);

    std::string name_;
    Console& console_;
    std::map<std::string, Flag> flags_;
    std::vector<std::unique_ptr<FlagValue>> owned_;
    std::function<void()> usage_;
    std::vector<std::string> args_;
};

}  // namespace tw::cli
