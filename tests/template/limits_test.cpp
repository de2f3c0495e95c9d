// Execution stays within its bounds: deep recursion and nesting end with an
// error, and the deepest execution the limits allow completes.
#include "template_test_support.h"

namespace tw::tmpl::testing {

namespace {

std::string repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; i++) r += s;
    return r;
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

}  // namespace tw::tmpl::testing
