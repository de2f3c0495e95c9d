// Execution stays within its bounds: deep recursion and nesting end with an
// error, and the deepest execution the limits allow completes; output and the
// texts functions return are bounded; a stop request ends execution.
#include "template_test_support.h"

namespace tw::tmpl::testing {

namespace {

std::string repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; i++) r += s;
    return r;
}

// Parses text and executes it over the test data with the given settings.
Outcome runWith(const std::string& text, const std::function<void(Template&)>& configure) {
    Template t("template");
    t.Funcs(TestFuncs());
    configure(t);
    if (auto err = t.Parse(text)) return {err->Text(), true};
    Result<std::string> out = t.Execute(Value::StringMapRef(TestVars()));
    if (!out) return {out.error().Text(), true};
    return {*out, false};
}

}  // namespace

TEST(TemplateLimits, RecursionAndNestingEndWithAnError) {
    const std::string nested =
        repeat("{{ if 1 }}", kMaxParseDepth - 1) + R"({{ template "d" }})" + repeat("{{ end }}", kMaxParseDepth - 1);
    struct {
        std::string text;
        std::string want;
    } cases[] = {
        {R"({{ define "r" }}{{ if lt . 100000 }}{{ template "r" (add . 1) }}{{ end }}{{ end }}{{ template "r" 0 }})",
         R"(template: template:1:48: executing "r" at <{{template "r" (add . 1)}}>: exceeded maximum template depth (1000))"},
        {R"({{ define "d" }})" + nested + R"({{ end }}{{ template "d" }})",
         "template: template:1:42: executing \"d\" at <1>: exceeded maximum nesting depth (2000)"},
    };
    for (const auto& c : cases) {
        Outcome got = run(c.text);
        EXPECT_TRUE(got.isError);
        EXPECT_EQ(got.text, c.want);
    }
}

// Template calls, nested statements and a nested pipeline, each just inside
// its limit at the same time.
TEST(TemplateLimits, DeepestAllowedExecutionCompletes) {
    const int calls = kMaxTemplateDepth - 3;
    const int withs = kMaxNestingDepth - calls - 4;
    const int parens = kMaxParseDepth - 2;
    ASSERT_LT(withs, kMaxParseDepth);
    const std::string text = R"({{ define "r" }}{{ if lt . )" + std::to_string(calls) +
                             R"( }}{{ template "r" (add . 1) }}{{ else }}{{ template "n" . }}{{ end }}{{ end }})"
                             R"({{ define "n" }})" +
                             repeat("{{ with 1 }}", withs) + R"({{ template "p" . }})" + repeat("{{ end }}", withs) +
                             R"({{ end }}{{ define "p" }}{{ )" + repeat("(", parens) + "add 1 2" + repeat(")", parens) +
                             R"( }}{{ end }}{{ template "r" 0 }})";
    Outcome got = run(text);
    EXPECT_FALSE(got.isError) << got.text.substr(0, 300);
    EXPECT_EQ(got.text, "3");
}

// Loops that would run for hours end at the first range iteration or
// template call after the request; without one, execution is unchanged.
TEST(TemplateLimits, AStopRequestEndsExecution) {
    struct {
        std::string text;
        int answersBeforeStop;  // the predicate answers false this often, then true
        std::string want;
        bool isError;
    } cases[] = {
        {"{{ range 1000000000000 }}{{ end }}", 3,
         R"(template: template:1:9: executing "template" at <1000000000000>: execution stopped)", true},
        {"a{{ range 1000000 }}{{ range $i := 1000000 }}{{ end }}{{ end }}", 5,
         R"(template: template:1:29: executing "template" at <$i := 1000000>: execution stopped)", true},
        // Recursion that never ranges: each call asks.
        {R"({{ define "r" }}{{ template "r" . }}{{ template "r" . }}{{ end }}{{ template "r" }})", 2,
         R"(template: template:1:28: executing "r" at <{{template "r" .}}>: execution stopped)", true},
        {"{{ range 3 }}{{ . }}{{ end }}", 3, "012", false},
    };
    for (const auto& c : cases) {
        int asked = 0;
        Outcome got = runWith(c.text, [&](Template& t) { t.StopWhen([&] { return ++asked > c.answersBeforeStop; }); });
        EXPECT_EQ(got.isError, c.isError) << c.text;
        EXPECT_EQ(got.text, c.want) << c.text;
        EXPECT_EQ(asked, c.answersBeforeStop + (c.isError ? 1 : 0)) << c.text;
    }
}

// Output that would grow without end, and a text doubled until it would
// fill memory, end with an error once past the bound; output at the bound
// is whole.
TEST(TemplateLimits, OutputAndReturnedTextsAreBounded) {
    const std::string longText(30, 'x');
    struct {
        std::string text;
        size_t maxOutput;  // 0: the default
        std::string want;
        bool isError;
    } cases[] = {
        {"{{ range 100 }}abcdefghij{{ end }}", 1000, repeat("abcdefghij", 100), false},
        {"{{ range 100 }}abcdefghij{{ end }}", 999,
         R"(template: template:1:15: executing "template" at <abcdefghij>: output longer than 999 bytes)", true},
        {"{{ range 100 }}\n{{ . }}{{ end }}", 150,
         R"(template: template:2:3: executing "template" at <{{.}}>: output longer than 150 bytes)", true},
        // Text is named by its start.
        {"{{ range 2 }}" + longText + "{{ end }}", 40,
         R"(template: template:1:13: executing "template" at <xxxxxxxxxxxxxxxxxxxx...>: output longer than 40 bytes)",
         true},
        {R"({{ $x := "ab" }}{{ range 100 }}{{ $x = printf "%s%s" $x $x }}{{ end }}{{ len $x }})", 100,
         R"(template: template:1:39: executing "template" at <printf "%s%s" $x $x>: error calling printf: )"
         "result longer than 100 bytes",
         true},
        {R"({{ range 68 }}{{ printf "%1000000d" . }}{{ end }})", 0,
         R"(template: template:1:17: executing "template" at <{{printf "%1000000d" .}}>: output longer than 64 MiB)",
         true},
    };
    for (const auto& c : cases) {
        Outcome got = runWith(c.text, [&](Template& t) {
            if (c.maxOutput) t.MaxOutput(c.maxOutput);
        });
        EXPECT_EQ(got.isError, c.isError) << c.text;
        EXPECT_EQ(got.text, c.want) << c.text;
    }
}

}  // namespace tw::tmpl::testing
