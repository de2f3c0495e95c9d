/*
 * Builds a fresh template for each text and reduces whatever happens to one string and a flag. run
 * registers the functions from TestFuncs, sets the option, parses, then executes over TestVars,
 * and the first step that fails supplies the text. ExpectCases passes a table of cases through run
 * and compares both parts of the outcome. The function bodies index their arguments without
 * checking count or kind, so they depend on the engine passing what the declared parameters
 * promise. Everything is inline because several test files include it.
 */
#pragma once
// Shared by the template tests: functions of assorted signatures, the data
// most cases run against, and a one-call parse-and-execute.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "template/format.h"
#include "template/template.h"

namespace tw::tmpl::testing {

// The result type is given as text in Go notation, apart from the body, so the two must be kept in
// step by hand.
inline Function Fn(std::vector<ParamType> params, bool variadic, std::string result,
                   std::function<Result<Value>(std::vector<Value>&)> body) {
    return Function{std::move(params), variadic, std::move(result), std::move(body)};
}

inline FuncMap TestFuncs() {
    using P = ParamType;
    FuncMap f;
    // Named apart from the engine's iterate and split: these have neither
    // their bound nor their UTF-8 rules.
    f["between"] = Fn({P::Int, P::Int}, false, "[]int", [](std::vector<Value>& a) -> Result<Value> {
        std::vector<Value> items;
        // Both ends are included: 2 and 4 give 2, 3, 4. A first bound above the second gives an
        // empty list.
        for (int64_t i = a[0].AsInt(); i <= a[1].AsInt(); i++) items.push_back(Value::Integer(i));
        return Value::List(std::move(items), ElemType::Int);
    });
    f["parts"] = Fn({P::String, P::String}, false, "[]string", [](std::vector<Value>& a) -> Result<Value> {
        const std::string& s = a[0].AsString();
        const std::string& sep = a[1].AsString();
        std::vector<Value> items;
        // An empty separator needs its own branch: find would match it at start every time and the
        // loop below would never advance. The split is by byte, so a multi-byte character comes
        // apart.
        if (sep.empty()) {
            for (char c : s) items.push_back(Value::String(std::string(1, c)));
        } else {
            size_t start = 0, at;
            while ((at = s.find(sep, start)) != std::string::npos) {
                items.push_back(Value::String(s.substr(start, at - start)));
                start = at + sep.size();
            }
            // The rest after the last separator is always added. "a,b,c" yields "a" and "b" in the
            // loop and "c" here; a trailing separator yields a final empty string, and an empty s
            // yields one empty string.
            items.push_back(Value::String(s.substr(start)));
        }
        return Value::List(std::move(items), ElemType::String);
    });
    f["mixed"] = Fn({}, false, "[]interface {}", [](std::vector<Value>&) -> Result<Value> {
        return Value::List(
            {Value::Integer(1), Value::String("a"), Value(), Value::Floating(2.5), Value::Boolean(true)});
    });
    f["fmap"] = Fn({}, false, "map[string]interface {}", [](std::vector<Value>&) -> Result<Value> {
        return Value::ValueMap({{"b", Value::Integer(2)}, {"a", Value::String("x")}, {"n", Value()}});
    });
    f["add"] = Fn({P::Int, P::Int}, false, "int",
                  [](std::vector<Value>& a) -> Result<Value> { return Value::Integer(a[0].AsInt() + a[1].AsInt()); });
    // Fails through the Result instead of returning a value, which gives tests a call that always
    // ends in an error.
    f["boom"] = Fn({}, false, "(string, error)", [](std::vector<Value>&) -> Result<Value> { return Error("boom"); });
    f["half"] = Fn({P::Float}, false, "float64",
                   [](std::vector<Value>& a) -> Result<Value> { return Value::Floating(a[0].AsFloat() / 2); });
    f["neg"] = Fn({P::Bool}, false, "bool",
                  [](std::vector<Value>& a) -> Result<Value> { return Value::Boolean(!a[0].AsBool()); });
    f["cat"] = Fn({P::String, P::Any}, true, "string", [](std::vector<Value>& a) -> Result<Value> {
        std::string s = a[0].AsString();
        // Skips the leading string, which must be present; with no further arguments the copied
        // range is empty.
        AppendPrint(s, std::vector<Value>(a.begin() + 1, a.end()));
        return Value::String(std::move(s));
    });
    // Returns a function as a value, so a template can obtain a callable that is not registered by
    // name.
    f["adder"] = Fn({}, false, "func(int, int) int", [](std::vector<Value>&) -> Result<Value> {
        return Value::Func(Fn({P::Int, P::Int}, false, "int", [](std::vector<Value>& a) -> Result<Value> {
            return Value::Integer(a[0].AsInt() + a[1].AsInt());
        }));
    });
    f["wrap"] = Fn({P::Any}, false, "interface {}", [](std::vector<Value>& a) -> Result<Value> { return a[0]; });
    return f;
}

inline const std::map<std::string, std::string>& TestVars() {
    // Static, so the returned reference stays valid for the whole run of the program.
    static const std::map<std::string, std::string> vars = {
        {"S", "str"}, {"N", "42"}, {"E", ""}, {"L", "a,b,c"}, {"P(x)", "paren"}};
    return vars;
}

// The output, or the message of the parse or execution error.
struct Outcome {
    std::string text;
    bool isError;
};

// No definitions carry over between calls, since the template is local. A bad option is reported
// like a parse error.
inline Outcome run(std::string_view text, std::string_view option = "missingkey=zero") {
    Template t("template");
    t.Funcs(TestFuncs());
    if (auto err = t.Option(option)) return {err->Text(), true};
    if (auto err = t.Parse(text)) return {err->Text(), true};
    Result<std::string> out = t.Execute(Value::StringMapRef(TestVars()));
    if (!out) return {out.error().Text(), true};
    return {*out, false};
}

struct Case {
    std::string text;
    std::string want;  // output, or error message when isError
    bool isError;
};

// The flag is compared as well as the text, so output that happens to read like an error message
// does not pass for one. A failed expectation does not end the loop, and the remaining cases still
// run.
inline void ExpectCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        Outcome got = run(c.text);
        EXPECT_EQ(got.isError, c.isError) << "template: " << c.text << "\ngot: " << got.text;
        EXPECT_EQ(got.text, c.want) << "template: " << c.text;
    }
}

}  // namespace tw::tmpl::testing
