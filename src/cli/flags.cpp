/*
 * Registers named flags over the caller's variables and parses command words into them. String and
 * Bool wrap their target in a small adapter kept in owned_, Var takes the caller's own value
 * object, and define records them in flags_. Parse consumes flags up to the first positional word
 * and stores the rest in args_; bad input goes through fail, which prints the usage and requests
 * exit status 2. Flags must be defined before Parse, which looks each name up in flags_.
 */
#include "cli/flags.h"

#include <cstdio>

#include "base/exit.h"
#include "base/quote.h"
#include "base/utf8.h"

namespace tw::cli {

namespace {

class TextValue : public FlagValue {
public:
    // p is not owned: the string must stay alive while the set can still parse or print.
    explicit TextValue(std::string* p) : p_(p) {}
    MaybeError Set(const std::string& v) override {
        *p_ = v;
        return std::nullopt;
    }
    std::string String() const override { return *p_; }
    Kind GetKind() const override { return Kind::Text; }

private:
    std::string* p_;
};

class BoolValue : public FlagValue {
public:
    explicit BoolValue(bool* p) : p_(p) {}
    MaybeError Set(const std::string& v) override {
        // Spellings match exactly: tRUE or yes is in neither list, so it gives the error and
        // leaves the target as it was.
        static const char* const yes[] = {"1", "t", "T", "true", "True", "TRUE"};
        static const char* const no[] = {"0", "f", "F", "false", "False", "FALSE"};
        for (const char* w : yes) {
            if (v == w) {
                *p_ = true;
                return std::nullopt;
            }
        }
        for (const char* w : no) {
            if (v == w) {
                *p_ = false;
                return std::nullopt;
            }
        }
        return Error("parse error");
    }
    std::string String() const override { return *p_ ? "true" : "false"; }
    Kind GetKind() const override { return Kind::Bool; }

private:
    bool* p_;
};

}  // namespace

FlagSet::FlagSet(std::string name, Console& console) : name_(std::move(name)), console_(console) {
    // The lambda holds this, so the set must stay at its address for as long as usage_ may be
    // called.
    usage_ = [this] {
        std::string head = name_.empty() ? "Usage:\n" : "Usage of " + name_ + ":\n";
        console_.err.Write(head + Defaults());
    };
}

void FlagSet::define(const std::string& name, FlagValue* value, const std::string& usage) {
    // The default is the value's text at this moment, so the target must be set first; a later Set
    // does not change what Defaults shows.
    flags_[name] = Flag{usage, value, value->String()};
}

void FlagSet::String(std::string* target, const std::string& name, const std::string& def, const std::string& usage) {
    *target = def;
    owned_.push_back(std::make_unique<TextValue>(target));
    define(name, owned_.back().get(), usage);
}

void FlagSet::Bool(bool* target, const std::string& name, bool def, const std::string& usage) {
    *target = def;
    owned_.push_back(std::make_unique<BoolValue>(target));
    define(name, owned_.back().get(), usage);
}

void FlagSet::Var(FlagValue* value, const std::string& name, const std::string& usage) { define(name, value, usage); }

void FlagSet::Usage() const { usage_(); }

std::string FlagSet::Defaults() const {
    std::string out;
    for (const auto& [name, f] : flags_) {
        out += "  -" + name;
        FlagValue::Kind kind = f.value->GetKind();
        if (kind == FlagValue::Kind::Text) out += " string";
        else if (kind == FlagValue::Kind::Other) out += " value";
        out += "\n    \t" + f.usage;
        // A default of false, or an empty one for the other kinds, is not shown. A text default of
        // build is shown as (default "build"), other kinds without quotes.
        bool isZero = kind == FlagValue::Kind::Bool ? f.def == "false" : f.def.empty();
        if (!isZero) out += " (default " + (kind == FlagValue::Kind::Text ? Quote(f.def) : f.def) + ")";
        out += "\n";
    }
    return out;
}

void FlagSet::PrintDefaults() const { console_.err.Write(Defaults()); }

// Parse relies on this not returning: after an unknown flag it would go on to use the end
// iterator.
void FlagSet::fail(const std::string& line, const std::string& hint) const {
    console_.err.Write(line + "\n");
    Usage();
    // Last, where the eye lands after the listing.
    if (!hint.empty()) console_.err.Write(hint + "\n");
    RequestExit(2);
}

void FlagSet::Parse(const std::vector<std::string>& words) {
    size_t i = 0;
    while (i < words.size()) {
        const std::string& word = words[i];
        // A lone "-" and anything without a leading dash are positional.
        if (word.size() < 2 || word[0] != '-') break;
        size_t dashes = 1;
        if (word[1] == '-') {
            dashes = 2;
            if (word.size() == 2) {
                ++i;  // "--" ends the flags and is dropped
                break;
            }
        }
        std::string name = word.substr(dashes);
        // One dash and two mean the same, but ---x leaves -x here and is refused, as is -=x.
        if (name[0] == '-' || name[0] == '=') fail("bad flag syntax: " + word);
        ++i;

        bool hasValue = false;
        std::string value;
        // Only the first = splits: -e=a=b gives e the value a=b. With -e= the value is empty but
        // counts as given, so the next word is not taken.
        if (size_t eq = name.find('=', 1); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            hasValue = true;
        }

        auto it = flags_.find(name);
        if (it == flags_.end()) {
            // Reached only when the lookup misses, so a command can define its own h or help.
            if (name == "h" || name == "help") {
                Usage();
                RequestExit(0);
            }
            // Most programs answer --version; here it is a command word.
            fail("flag provided but not defined: -" + name,
                 name == "version" ? "tarnwick: the version is a command: tarnwick version" : "");
        }
        FlagValue* fv = it->second.value;
        if (fv->GetKind() == FlagValue::Kind::Bool) {
            // Booleans never take the next word: "-dryrun build" keeps build positional.
            if (!hasValue) value = "true";
            if (auto err = fv->Set(value))
                fail("invalid boolean value " + Quote(value) + " for -" + name + ": " + err->Text());
            continue;
        }
        if (!hasValue) {
            if (i >= words.size()) fail("flag needs an argument: -" + name);
            // The next word is taken whatever it looks like: -f -x gives f the value -x.
            value = words[i++];
        }
        if (auto err = fv->Set(value))
            fail("invalid value " + Quote(value) + " for flag -" + name + ": " + err->Text());
    }
    // Flags after the first positional word are not parsed: build -f x leaves all three words in
    // args_.
    args_.assign(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
}

}  // namespace tw::cli
