// Syntax errors name the template and the line; the wording follows Go's text/template.
#include "template_test_support.h"

namespace tw::tmpl::testing {

TEST(TemplateParse, SyntaxErrors) {
    // The last case is the exception: its 25 operands parse, and only execution rejects them. Its
    // position therefore has a column too, counted from 0, so the 1 after "{{ " stands at 3.
    ExpectCases({
        {"{{ .S }", R"(template: template:1: unexpected "}" in operand)", true},
        {"{{", "template: template:1: unclosed action", true},
        {"a{{ .S", "template: template:1: unclosed action", true},
        {"line1\n{{ if\n .S }\n}}", R"(template: template:3: unexpected "}" in operand)", true},
        {"line1\n{{ .S\n", "template: template:3: unclosed action started at template:2", true},
        {R"({{ "abc }})", "template: template:1: unterminated quoted string", true},
        {"{{ `abc }}", "template: template:1: unterminated raw quoted string", true},
        {"{{ 'a }}", "template: template:1: unterminated character constant", true},
        {"{{/* x }}", "template: template:1: unclosed comment", true},
        {"{{/* x */ }}", "template: template:1: comment ends before closing delimiter", true},
        {"{{ /* x */}}", R"(template: template:1: unexpected "/" in command)", true},
        {"{{ (1 }}", "template: template:1: unclosed left paren", true},
        {"{{ 1) }}", "template: template:1: unexpected right paren", true},
        {"{{ ( ) }}", "template: template:1: missing value for parenthesized pipeline", true},
        {"{{ .S.1 }}", R"(template: template:1: unexpected ".1" in operand)", true},
        {"{{ .S! }}", "template: template:1: bad character U+0021 '!'", true},
        {"{{ €x }}", "template: template:1: unrecognized character in action: U+20AC '€'", true},
        {"{{ | }}", R"(template: template:1: unexpected "|" in command)", true},
        {"{{ 1 | 2 }}", "template: template:1: non executable command in pipeline stage 2", true},
        {"{{ .S | 2 }}", "template: template:1: non executable command in pipeline stage 2", true},
        {"{{ }}", "template: template:1: missing value for command", true},
        {"{{ $x : 1 }}", R"(template: template:1: undefined variable "$x")", true},
        {R"({{ "a very long string constant" = }})", R"(template: template:1: unexpected "=" in operand)", true},
        {R"({{ define "x" "a very long string" }}{{ end }})",
         R"(template: template:1: unexpected "\"a very lo"... in define clause)", true},
        {"{{ define }}{{ end }}", R"(template: template:1: unexpected "}}" in define clause)", true},
        {"{{ define \"a\" }}{{ else }}{{ end }}", "template: template:1: unexpected {{else}} in define clause", true},
        {"{{ block \"a\" 1 }}{{ else }}{{ end }}", "template: template:1: unexpected {{else}} in block clause", true},
        {"{{ if 1 }}{{ else with 1 }}{{ end }}", "template: template:1: unexpected <with> in input", true},
        {"{{ $x := 1 }}{{ $x : 1 }}", "template: template:1: expected :=", true},
        {"{{ range . }}{{ end }}{{ continue }}", "template: template:1: {{continue}} outside {{range}}", true},
        {"{{ 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 }}",
         R"(template: template:1:3: executing "template" at <1>: can't give argument to non-function 1)", true},
    });
}

// Joins n copies of s; for n of zero or less the loop never runs and the result is empty.
std::string Repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; i++) r += s;
    return r;
}

// Nesting is bounded so that neither parsing nor executing can run out of stack.
TEST(TemplateParse, NestingLimit) {
    const int max = kMaxParseDepth;
    // Parentheses and block statements draw on the same depth count, which the last case shows by
    // mixing them. With a max of 10 it opens 5 withs and 6 parentheses, 11 levels in all, though
    // neither kind alone passes the limit. The "(" after each with stands outside the braces, so
    // it is plain text and adds no level. The halves exceed max only when max is even.
    struct {
        std::string text;
        bool ok;
    } cases[] = {
        {"{{ " + Repeat("(", max) + "1" + Repeat(")", max) + " }}", true},
        {"{{ " + Repeat("(", max + 1) + "1" + Repeat(")", max + 1) + " }}", false},
        {Repeat("{{ if 1 }}", max) + "x" + Repeat("{{ end }}", max), true},
        {Repeat("{{ range . }}", max + 1) + Repeat("{{ end }}", max + 1), false},
        {Repeat("{{ with 1 }}(", max / 2) + "{{ " + Repeat("(", max / 2 + 1) + "1" + Repeat(")", max / 2 + 1) + " }}",
         false},
    };
    // run also executes whatever parses, so an ok case shows that max levels survive both steps.
    for (const auto& c : cases) {
        Outcome got = run(c.text);
        if (c.ok) {
            EXPECT_FALSE(got.isError) << got.text.substr(0, 200);
        } else {
            // The message has no "executing" part: the text is refused while parsing. That also
            // holds for the last case, whose withs are never closed, because the depth error comes
            // before the end of the text is reached.
            EXPECT_EQ(got.text, "template: template:1: nesting deeper than " + std::to_string(max) + " levels");
        }
    }
}

}  // namespace tw::tmpl::testing
