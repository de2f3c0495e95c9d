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

inline Function fn(std::vector<ParamType> params, bool variadic, std::string result,
                   std::function<Result<Value>(std::vector<Value>&)> body) {
    return Function{std::move(params), variadic, std::move(result), std::move(body)};
}

inline FuncMap testFuncs() {
    using P = ParamType;
    FuncMap f;
    // Named apart from the engine's iterate and split: these have neither
    // their bound nor their UTF-8 rules.
    f["between"] = fn({P::Int, P::Int}, false, "[]int", [](std::vector<Value>& a) -> Result<Value> {
        std::vector<Value> items;
        for (int64_t i = a[0].asInt(); i <= a[1].asInt(); i++) items.push_back(Value::integer(i));
        return Value::list(std::move(items), ElemType::Int);
    });
    f["parts"] = fn({P::String, P::String}, false, "[]string", [](std::vector<Value>& a) -> Result<Value> {
        const std::string& s = a[0].asString();
        const std::string& sep = a[1].asString();
        std::vector<Value> items;
        if (sep.empty()) {
            for (char c : s) items.push_back(Value::string(std::string(1, c)));
        } else {
            size_t start = 0, at;
            while ((at = s.find(sep, start)) != std::string::npos) {
                items.push_back(Value::string(s.substr(start, at - start)));
                start = at + sep.size();
            }
            items.push_back(Value::string(s.substr(start)));
        }
        return Value::list(std::move(items), ElemType::String);
    });
    f["mixed"] = fn({}, false, "[]interface {}", [](std::vector<Value>&) -> Result<Value> {
        return Value::list({Value::integer(1), Value::string("a"), Value(), Value::floating(2.5), Value::boolean(true)});
    });
    f["fmap"] = fn({}, false, "map[string]interface {}", [](std::vector<Value>&) -> Result<Value> {
        return Value::valueMap({{"b", Value::integer(2)}, {"a", Value::string("x")}, {"n", Value()}});
    });
    f["add"] = fn({P::Int, P::Int}, false, "int",
                  [](std::vector<Value>& a) -> Result<Value> { return Value::integer(a[0].asInt() + a[1].asInt()); });
    f["boom"] = fn({}, false, "(string, error)", [](std::vector<Value>&) -> Result<Value> { return Error("boom"); });
    f["half"] = fn({P::Float}, false, "float64",
                   [](std::vector<Value>& a) -> Result<Value> { return Value::floating(a[0].asFloat() / 2); });
    f["neg"] = fn({P::Bool}, false, "bool",
                  [](std::vector<Value>& a) -> Result<Value> { return Value::boolean(!a[0].asBool()); });
    f["cat"] = fn({P::String, P::Any}, true, "string", [](std::vector<Value>& a) -> Result<Value> {
        std::string s = a[0].asString();
        appendPrint(s, std::vector<Value>(a.begin() + 1, a.end()));
        return Value::string(std::move(s));
    });
    f["adder"] = fn({}, false, "func(int, int) int", [](std::vector<Value>&) -> Result<Value> {
        return Value::function(fn({P::Int, P::Int}, false, "int", [](std::vector<Value>& a) -> Result<Value> {
            return Value::integer(a[0].asInt() + a[1].asInt());
        }));
    });
    f["wrap"] = fn({P::Any}, false, "interface {}", [](std::vector<Value>& a) -> Result<Value> { return a[0]; });
    return f;
}

inline const std::map<std::string, std::string>& testVars() {
    static const std::map<std::string, std::string> vars = {
        {"S", "str"}, {"N", "42"}, {"E", ""}, {"L", "a,b,c"}, {"P(x)", "paren"}};
    return vars;
}

// The output, or the message of the parse or execution error.
struct Outcome {
    std::string text;
    bool isError;
};

inline Outcome run(std::string_view text, std::string_view option = "missingkey=zero") {
    Template t("template");
    t.Funcs(testFuncs());
    if (auto err = t.Option(option)) return {err->text(), true};
    if (auto err = t.Parse(text)) return {err->text(), true};
    Result<std::string> out = t.Execute(Value::stringMapRef(testVars()));
    if (!out) return {out.error().text(), true};
    return {*out, false};
}

struct Case {
    std::string text;
    std::string want;  // output, or error message when isError
    bool isError;
};

inline void expectCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        Outcome got = run(c.text);
        EXPECT_EQ(got.isError, c.isError) << "template: " << c.text << "\ngot: " << got.text;
        EXPECT_EQ(got.text, c.want) << "template: " << c.text;
    }
}

}  // namespace tw::tmpl::testing
