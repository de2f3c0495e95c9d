// Expected outputs and messages follow Go's text/template, the language the
// templates are written in; cases where this engine differs on purpose say so.
#include "template_test_support.h"

namespace tw::tmpl::testing {

// Text outside actions is copied; trim markers eat the white space beside them; comments vanish.
TEST(TemplateExec, Text) {
    // A row holds the template, the expected text, and whether that text is an error message. A
    // dash trims only when white space separates it from the rest of the action: {{-3}} is the
    // number -3, so "a {{-3}} b" keeps both spaces and gives "a -3 b". An untrimmed comment leaves
    // the spaces on its two sides, hence the double space in "a  b". Delimiters inside a quoted or
    // raw constant do not open or close an action, and a lone }} in text is plain text. A raw
    // constant loses its carriage returns, so \r\n comes out as \n.
    ExpectCases({
        {"plain text, no actions", "plain text, no actions", false},
        {"", "", false},
        {"{{/* a comment */}}kept", "kept", false},
        {"a {{/* spans\nlines */}} b", "a  b", false},
        {"a  {{- .S -}}  b", "astrb", false},
        {"a \n\t {{- /* trimmed */ -}} \r\n b", "ab", false},
        {"a {{-3}} b", "a -3 b", false},
        {R"({{ "{{" }} and {{ `}}` }})", "{{ and }}", false},
        {"{{ `{{ .NotAnAction }}` }}", "{{ .NotAnAction }}", false},
        {"{{ `raw\r\ncr` }}", "raw\ncr", false},
        {"x}}y", "x}}y", false},
    });
}

// Numbers in every base, characters, both kinds of text constant, and the constants that do not fit.
TEST(TemplateExec, Constants) {
    // Errors found while parsing name only the line; those found while executing add a column
    // counted from zero and the failing piece in angle brackets. So 9223372036854775808, which is
    // 2^63, parses and fails only when used as an int, while 99999999999999999999 exceeds 64 bits
    // and is refused by the parser. A leading 0 means octal: 017 is 8+7=15, and 08 is refused. For
    // the hex floats, 1 with 256 zeros is 2^1024, and p-4 brings it to 2^1020, which fits a
    // double; one more zero gives 2^1024, which does not. Values too small become 0 or -0 without
    // an error.
    ExpectCases({
        {"{{ 42 }} {{ -3 }} {{ +5 }} {{ 0x1F }} {{ 0X1f }} {{ 0o17 }} {{ 017 }} {{ 0b101 }} {{ 1_000_000 }}",
         "42 -3 5 31 31 15 15 5 1000000", false},
        {"{{ 1.5 }} {{ 1e6 }} {{ 1e20 }} {{ 1e21 }} {{ 0.0001 }} {{ 0.00001 }} {{ -0.0 }} {{ 1. }} {{ .5 }} {{ 0x1p4 "
         "}} {{ 1e3 }}",
         "1.5 1e+06 1e+20 1e+21 0.0001 1e-05 -0 1 0.5 16 1000", false},
        {"{{ 'a' }} {{ '\\n' }} {{ '\\x41' }} {{ '\\u00e9' }} {{ 'é' }} {{ '\\'' }}", "97 10 65 233 233 39", false},
        {"{{ \"tab\\there\" }}|{{ \"\\u00e9\\x41\\101\" }}|{{ `back\\slash` }}", "tab\there|éAA|back\\slash", false},
        {"{{ true }} {{ false }}", "true false", false},
        {"{{ 9223372036854775807 }} {{ -9223372036854775808 }}", "9223372036854775807 -9223372036854775808", false},
        {R"({{ printf "%T %T %T %T %T" 1 1.0 'a' 0x1E -0x1E }})", "int float64 int int float64", false},
        {"{{ 9223372036854775808 }}",
         R"(template: template:1:3: executing "template" at <9223372036854775808>: 9223372036854775808 overflows int)",
         true},
        {"{{ 99999999999999999999 }}", R"(template: template:1: integer overflow: "99999999999999999999")", true},
        {"{{ 08 }}", R"(template: template:1: integer overflow: "08")", true},
        {"{{ 1__0 }}", R"(template: template:1: illegal number syntax: "1__0")", true},
        {"{{ 0x }}", R"(template: template:1: illegal number syntax: "0x")", true},
        {"{{ 1e400 }}", R"(template: template:1: illegal number syntax: "1e400")", true},
        // Out of range or not is a matter of the value, not of the sign of the written exponent.
        {"{{ 0." + std::string(330, '0') + "1 }} {{ 0x0." + std::string(270, '0') +
             "1p+4 }} {{ -1e-400 }} {{ 1e-310 }} {{ 1e-99999999999999999999 }}",
         "0 0 -0 1e-310 0", false},
        {"{{ 0x1" + std::string(256, '0') + "p-4 }} {{ 1.7976931348623158e308 }}",
         "1.1235582092889474e+307 1.7976931348623157e+308", false},
        {"{{ 1" + std::string(400, '0') + "e-5 }}",
         "template: template:1: illegal number syntax: \"1" + std::string(400, '0') + "e-5\"", true},
        {"{{ 0x1" + std::string(257, '0') + "p-4 }}",
         "template: template:1: illegal number syntax: \"0x1" + std::string(257, '0') + "p-4\"", true},
        {"{{ 0.1e99999999999999999999 }}", R"(template: template:1: illegal number syntax: "0.1e99999999999999999999")",
         true},
        {"{{ 3x }}", R"(template: template:1: bad number syntax: "3x")", true},
        {"{{ \"\\z\" }}", "template: template:1: invalid syntax", true},
        {"{{ 'ab' }}", "template: template:1: malformed character constant: 'ab'", true},
        // Complex numbers are not among the values.
        {"{{ 1i }}", R"(template: template:1: complex constant "1i" is not supported)", true},
        {"{{ 1+2i }}", R"(template: template:1: complex constant "1+2i" is not supported)", true},
        {"{{ nil }}", R"(template: template:1:3: executing "template" at <nil>: nil is not a command)", true},
    });
}

// Declaration, assignment and scope: a variable lives to the end of its control structure.
TEST(TemplateExec, Variables) {
    // Assignment with = changes the outer variable, while := in a with makes a new one that ends
    // with it, hence "21". A use of an unknown variable is refused by the parser, but assigning to
    // one fails only in execution, and the column is that of the value. The else branch still
    // parses with the $x declared in the if branch, yet fails at run time because that declaration
    // never ran. In "$x.Y" column 19 points at the field, not at the variable. After a pipe, $x :=
    // is not read as a declaration, so $x counts as an undefined use.
    ExpectCases({
        {"{{ $x := .S }}{{ $x }}", "str", false},
        {"{{ $x := 1 }}{{ $x = 2 }}{{ $x }}", "2", false},
        {"{{ $x := 1 }}{{ if true }}{{ $x = 2 }}{{ $y := 3 }}{{ end }}{{ $x }}", "2", false},
        {"{{ $x := 1 }}{{ with $x := 2 }}{{ $x }}{{ end }}{{ $x }}", "21", false},
        {"{{ $x := 1 }}{{ range between 1 3 }}{{ $x = . }}{{ end }}{{ $x }}", "3", false},
        {"{{ range between 1 2 }}{{ $.S }}{{ end }}", "strstr", false},
        {"{{ $ := 5 }}{{ $ }}", "5", false},
        {"{{ $x := .S }}{{ $x.Y }}",
         R"(template: template:1:19: executing "template" at <$x.Y>: can't evaluate field Y in type string)", true},
        {"{{ $y }}", R"(template: template:1: undefined variable "$y")", true},
        {"{{ if 1 }}{{ $y := 2 }}{{ end }}{{ $y }}", R"(template: template:1: undefined variable "$y")", true},
        {"{{ if 0 }}{{ $x := 1 }}{{ else }}{{ $x }}{{ end }}",
         R"(template: template:1:36: executing "template" at <$x>: undefined variable: $x)", true},
        {"{{ $x = 1 }}", R"(template: template:1:8: executing "template" at <1>: undefined variable: $x)", true},
        {"{{ $a, $b := 1 }}", "template: template:1: too many declarations in command", true},
        {"{{ 1 | $x := 2 }}", R"(template: template:1: undefined variable "$x")", true},
    });
}

// if/else if/else and with/else with, over the truth of every kind of value.
TEST(TemplateExec, Conditions) {
    // A bare nil as condition is an error, not a false value; column 125 is the nil of the sixth
    // if, so the five before it were evaluated without error. Numbers are false only at zero, so
    // -1 and 0.5 are true, and text is judged by being empty, so "0" is true. A missing key counts
    // as false. In "with 0 ... else with 2" the second with sets dot to its own value and prints
    // 2. With a variable, both the variable and dot get the value, so "42" appears twice. An else
    // if belongs to if, and range refuses it.
    ExpectCases({
        {"{{ if .S }}a{{ else if .N }}b{{ else }}c{{ end }}", "a", false},
        {"{{ if .E }}a{{ else if .NOPE }}b{{ else }}c{{ end }}", "c", false},
        {R"({{ if 0 }}a{{ end }}{{ if 0.0 }}b{{ end }}{{ if "" }}c{{ end }}{{ if false }}d{{ end }}{{ if (parts "" "") }}e{{ end }}{{ if nil }}f{{ end }})",
         R"(template: template:1:125: executing "template" at <nil>: nil is not a command)", true},
        {R"({{ if 1 }}a{{ end }}{{ if -1 }}b{{ end }}{{ if 0.5 }}c{{ end }}{{ if "0" }}d{{ end }}{{ if true }}e{{ end }}{{ if (between 1 1) }}f{{ end }}{{ if . }}g{{ end }})",
         "abcdefg", false},
        {"{{ if .NOPE }}yes{{ else }}no{{ end }}", "no", false},
        {"{{ with .S }}{{ . }}{{ end }}{{ with .E }}x{{ else }}y{{ end }}", "stry", false},
        {"{{ with 0 }}a{{ else with 2 }}{{ . }}{{ else }}c{{ end }}", "2", false},
        {"{{ with $x := .N }}{{ $x }}{{ . }}{{ end }}", "4242", false},
        {"{{ if }}{{ end }}", "template: template:1: missing value for if", true},
        {"{{ if 1 }}x", "template: template:1: unexpected EOF", true},
        {"{{ if 1 }}{{ else }}{{ else }}{{ end }}", "template: template:1: expected end; found {{else}}", true},
        {"{{ end }}", "template: template:1: unexpected {{end}}", true},
        {"{{ else }}", "template: template:1: unexpected {{else}}", true},
        {"{{ range between 1 2 }}{{ else if 1 }}{{ end }}", "template: template:1: unexpected <if> in input", true},
    });
}

// range over lists, maps (in key order) and nothing; its variables, else, break and continue.
TEST(TemplateExec, Range) {
    // One variable receives the element, two receive index and element: over 5 to 9, index 1 (the
    // 6) is skipped and index 3 breaks, leaving "57". With = instead of :=, the outer variables
    // keep the last pair, "1b". In the nested else rows, break ends just the innermost range, so x
    // still prints and gives "x1x2", while continue leaves both inner ranges and skips x and the
    // dot. In the $y row the third round continues before $x is assigned, so $x stays 2. An
    // integer of zero or below runs the else, and an integer takes one variable at most.
    ExpectCases({
        {"{{ range between 1 3 }}{{ . }};{{ end }}", "1;2;3;", false},
        {"{{ range $i := between 1 3 }}{{ $i }};{{ end }}", "1;2;3;", false},
        {R"({{ range $i, $e := parts "a,b" "," }}{{ $i }}={{ $e }} {{ end }})", "0=a 1=b ", false},
        {"{{ range $k, $v := . }}{{ $k }}={{ $v }};{{ end }}", "E=;L=a,b,c;N=42;P(x)=paren;S=str;", false},
        {"{{ range fmap }}{{ . }},{{ end }}", "x,2,<no value>,", false},
        // A key kept in a variable outlives the map it came from.
        {"{{ $k := \"\" }}{{ range $key, $v := fmap }}{{ $k = $key }}{{ end }}{{ $k }}", "n", false},
        {"{{ range between 3 1 }}body{{ else }}empty{{ end }}", "empty", false},
        {"{{ range nil }}x{{ else }}nothing{{ end }}",
         R"(template: template:1:9: executing "template" at <nil>: nil is not a command)", true},
        {"{{ range $i, $e := between 5 9 }}{{ if eq $i 1 }}{{ continue }}{{ end }}{{ if eq $i 3 }}{{ break }}{{ end "
         "}}{{ $e }}{{ end }}",
         "57", false},
        {"{{ range between 1 2 }}{{ range between 1 3 }}{{ if eq . 2 }}{{ break }}{{ end }}{{ . }}{{ end }}|{{ end }}",
         "1|1|", false},
        // The else of a range is outside its loop: a continue there goes to the enclosing range, a break ends only this
        // one.
        {"{{ range between 1 2 }}{{ range between 2 1 }}{{ else }}{{ continue }}{{ end }}{{ . }}{{ end }}", "", false},
        {"{{ range between 1 2 }}{{ range between 2 1 }}{{ else }}{{ break }}{{ end }}{{ . }}{{ end }}", "12", false},
        {"{{ range between 1 3 }}{{ range 0 }}{{ else }}{{ if eq . 2 }}{{ continue }}{{ end }}{{ end }}{{ . }}{{ end "
         "}}",
         "13", false},
        {"{{ range between 1 2 }}{{ range 0 }}{{ else }}{{ range 0 }}{{ else }}{{ continue }}{{ end }}x{{ end }}{{ . "
         "}}{{ end }}",
         "", false},
        {"{{ range between 1 2 }}{{ range 0 }}{{ else }}{{ range 0 }}{{ else }}{{ break }}{{ end }}x{{ end }}{{ . }}{{ "
         "end }}",
         "x1x2", false},
        {"{{ $x := 0 }}{{ range $i := between 1 3 }}{{ range 0 }}{{ else }}{{ $y := $i }}{{ if eq $y 3 }}{{ continue "
         "}}{{ end }}{{ end }}{{ $x = $i }}{{ end }}{{ $x }}",
         "2", false},
        {"{{ range 0 }}{{ else }}{{ continue }}{{ end }}", "template: template:1: {{continue}} outside {{range}}",
         true},
        {R"({{ $i := 0 }}{{ $e := 0 }}{{ range $i, $e = parts "a,b" "," }}{{ end }}{{ $i }}{{ $e }})", "1b", false},
        {"{{ range .S }}{{ end }}",
         R"(template: template:1:9: executing "template" at <.S>: range can't iterate over str)", true},
        {"{{ range 1.5 }}{{ end }}",
         R"(template: template:1:9: executing "template" at <1.5>: range can't iterate over 1.5)", true},
        {"{{ range $a, $b, $c := 1 }}{{ end }}", "template: template:1: too many declarations in range", true},
        {"{{ range $a, 1 }}{{ end }}", "template: template:1: range can only initialize variables", true},
        // Over an integer n: 0 to n-1, with the counter as dot or as the one variable.
        {"{{ range 3 }}{{ . }};{{ end }}", "0;1;2;", false},
        {"{{ range $i := 3 }}{{ $i }}{{ end }}", "012", false},
        {"{{ range 0 }}x{{ else }}none{{ end }}|{{ range -2 }}x{{ else }}none{{ end }}", "none|none", false},
        {"{{ range len .S }}{{ if eq . 1 }}{{ break }}{{ end }}{{ . }}{{ end }}", "0", false},
        {"{{ range $i, $e := 3 }}{{ end }}",
         R"(template: template:1:19: executing "template" at <3>: can't use 3 to iterate over more than one variable)",
         true},
        {"{{ break }}", "template: template:1: {{break}} outside {{range}}", true},
        {"{{ continue }}", "template: template:1: {{continue}} outside {{range}}", true},
        {"{{ range . }}{{ break 1 }}{{ end }}", R"(template: template:1: unexpected "1" in {{break}})", true},
        {R"({{ range . }}{{ define "x" }}{{ end }}{{ end }})", "template: template:1: unexpected <define> in command",
         true},
    });
}

// define, template and block: dot and $ inside, no inherited variables, redefinition rules.
TEST(TemplateExec, Templates) {
    // The text itself is the template named "template", so defining that name clashes with any
    // text around it that is not blank; when the rest is blank, the definition becomes the output.
    // Names are looked up during execution, so a template may be called before its define, and an
    // unknown name fails only when the call is reached. A call without an argument gives a nil
    // dot, printed as "<no value>". U+200B is not white space, and a lone \x85 byte is not the
    // character U+0085, so both count as content and clash. The depth limit turns endless
    // recursion into an error.
    ExpectCases({
        {R"({{ define "a" }}[{{ . }}|{{ $ }}]{{ end }}{{ template "a" .S }}{{ template "a" }})",
         "[str|str][<no value>|<no value>]", false},
        {R"({{ template "later" .N }}{{ define "later" }}<{{ . }}>{{ end }})", "<42>", false},
        {R"({{ block "b" .N }}<{{ . }}>{{ end }})", "<42>", false},
        {R"({{ define "t" }}{{ $x }}{{ end }}{{ $x := 1 }}{{ template "t" }})",
         R"(template: template:1: undefined variable "$x")", true},
        {R"({{ define "t" }}{{ .S }}{{ end }}{{ $x := 1 }}{{ template "t" . }}{{ $x }})", "str1", false},
        {R"({{ define "a" }}{{ end }}{{ define "a" }}x{{ end }}{{ template "a" }})", "x", false},
        // Empty means white space in the Unicode sense; such a body neither clashes with nor replaces another.
        {"{{ define \"a\" }}\v{{ end }}{{ define \"a\" }}A{{ end }}{{ template \"a\" }}", "A", false},
        {"{{ define \"a\" }}\f\u0085\u00a0{{ end }}{{ define \"a\" }}A{{ end }}{{ template \"a\" }}", "A", false},
        {"{{ define \"a\" }}A{{ end }}{{ define \"a\" }}\u3000\u2028 {{ end }}{{ template \"a\" }}", "A", false},
        {"{{ define \"template\" }}x{{ end }}\u00a0\v", "x", false},
        {"{{ define \"a\" }}\u200b{{ end }}{{ define \"a\" }}A{{ end }}",
         R"(template: template:1: template: multiple definition of template "a")", true},
        {"{{ define \"a\" }}\x85{{ end }}{{ define \"a\" }}A{{ end }}",
         R"(template: template:1: template: multiple definition of template "a")", true},
        {R"({{ define "a" }}x{{ end }}{{ define "a" }}y{{ end }})",
         R"(template: template:1: template: multiple definition of template "a")", true},
        {R"({{ define "template" }}x{{ end }}  )", "x", false},
        {R"({{ define "template" }}x{{ end }}y)",
         R"(template: template:1: template: multiple definition of template "template")", true},
        {R"({{ template "nope" }})",
         R"(template: template:1:12: executing "template" at <{{template "nope"}}>: template "nope" not defined)",
         true},
        {"{{ template .S }}", R"(template: template:1: unexpected ".S" in template clause)", true},
        {R"({{ block "x" }}{{ end }})", "template: template:1: missing value for block clause", true},
        {R"({{ if 1 }}{{ define "a" }}{{ end }}{{ end }})", "template: template:1: unexpected <define> in command",
         true},
        {R"({{ define "a" . }}{{ end }})", "template: template:1: unexpected <.> in define clause", true},
        {R"({{ define "a" }})", "template: template:1: unexpected EOF", true},
        {R"({{ define "r" }}{{ template "r" }}{{ end }}{{ template "r" }})",
         R"(template: template:1:28: executing "r" at <{{template "r"}}>: exceeded maximum template depth (1000))",
         true},
    });
}

// The built-in functions, including and/or returning an operand and stopping early.
TEST(TemplateExec, Builtins) {
    // The data is a map of strings, so .N is the text "42" and comparing it with the number 42 is
    // an error. The failing index in the and/or rows shows which operands are evaluated: "or 1"
    // never reaches it, "and 1" does. With more than two operands, eq is true when the first
    // equals one of the others. Text is measured in bytes: "héllo" has length 6, and index "abc" 1
    // gives 98. print puts a space only between neighbours that are both not strings, hence "1
    // 2ab3 <nil>"; println puts one between its operands regardless.
    ExpectCases({
        {R"({{ and 1 0 2 }}|{{ and 1 2 }}|{{ or 0 "" 3 4 }}|{{ or 0 "" }}|{{ and .S .N }})", "0|2|3||42", false},
        {R"({{ or 1 (index "a" 5) }}|{{ and 0 (index "a" 5) }})", "1|0", false},
        {R"({{ and 1 (index "a" 5) }})",
         R"(template: template:1:10: executing "template" at <index "a" 5>: error calling index: index out of range: 5)",
         true},
        {R"({{ .S | and 1 }}|{{ 0 | or "" }})", "str|0", false},
        {R"({{ not 0 }} {{ not "x" }} {{ not nil }})", "true false true", false},
        {R"({{ len "héllo" }} {{ len (between 1 4) }} {{ len . }} {{ len .E }})", "6 4 5 0", false},
        {"{{ len 3 }}",
         R"(template: template:1:3: executing "template" at <len 3>: error calling len: len of type int)", true},
        {"{{ index . \"P(x)\" }}|{{ index . \"NOPE\" }}|{{ index (parts \"a,b\" \",\") 1 }}|{{ index \"abc\" 1 }}|{{ "
         "index fmap \"b\" }}",
         "paren||b|98|2", false},
        // One past the end is out of range like any other index (Go reports an internal error here).
        {"{{ index (between 1 3) 3 }}",
         R"(template: template:1:3: executing "template" at <index (between 1 3) 3>: error calling index: index out of range: 3)",
         true},
        {"{{ index \"abc\" 3 }}",
         R"(template: template:1:3: executing "template" at <index "abc" 3>: error calling index: index out of range: 3)",
         true},
        {"{{ index (between 1 3) -1 }}",
         R"(template: template:1:3: executing "template" at <index (between 1 3) -1>: error calling index: index out of range: -1)",
         true},
        {R"({{ index "abc" "x" }})",
         R"(template: template:1:3: executing "template" at <index "abc" "x">: error calling index: cannot index slice/array with type string)",
         true},
        {"{{ index 3 1 }}",
         R"(template: template:1:3: executing "template" at <index 3 1>: error calling index: can't index item of type int)",
         true},
        {"{{ index . 1 }}",
         R"(template: template:1:3: executing "template" at <index . 1>: error calling index: value has type int; should be string)",
         true},
        {"{{ index . nil }}",
         R"(template: template:1:3: executing "template" at <index . nil>: error calling index: value is nil; should be of type string)",
         true},
        {"{{ index nil 1 }}",
         R"(template: template:1:3: executing "template" at <index nil 1>: error calling index: index of untyped nil)",
         true},
        {R"({{ slice "hello" 1 3 }}|{{ slice "hello" 2 }}|{{ slice "hello" }}|{{ slice (between 1 5) 1 3 }}|{{ slice (between 1 5) 1 2 3 }})",
         "el|llo|hello|[2 3]|[2]", false},
        {R"({{ slice "hello" 3 1 }})",
         R"(template: template:1:3: executing "template" at <slice "hello" 3 1>: error calling slice: invalid slice index: 3 > 1)",
         true},
        {R"({{ slice "hello" 1 2 3 }})",
         R"(template: template:1:3: executing "template" at <slice "hello" 1 2 3>: error calling slice: cannot 3-index slice a string)",
         true},
        {R"({{ slice "abc" 0 4 }})",
         R"(template: template:1:3: executing "template" at <slice "abc" 0 4>: error calling slice: index out of range: 4)",
         true},
        {"{{ slice 3 1 }}",
         R"(template: template:1:3: executing "template" at <slice 3 1>: error calling slice: can't slice item of type int)",
         true},
        {R"({{ eq 1 1 }} {{ eq "a" "b" "a" }} {{ eq 'a' 97 }} {{ eq 0x10 16 }} {{ eq 1.5 1.5 }} {{ eq true true }} {{ eq .NOPE "" }} {{ eq nil nil }} {{ eq nil 1 }})",
         "true true true true true true true true false", false},
        {R"({{ ne 1 2 }} {{ lt 1 2 }} {{ le 2 2 }} {{ gt 1.5 1.2 }} {{ ge "b" "a" }} {{ lt "B" "a" }})",
         "true true true true true true", false},
        {"{{ eq 1 1.0 }}",
         R"(template: template:1:3: executing "template" at <eq 1 1.0>: error calling eq: incompatible types for comparison)",
         true},
        {R"({{ eq 1 "1" }})",
         R"(template: template:1:3: executing "template" at <eq 1 "1">: error calling eq: incompatible types for comparison)",
         true},
        {"{{ eq .N 42 }}",
         R"(template: template:1:3: executing "template" at <eq .N 42>: error calling eq: incompatible types for comparison)",
         true},
        {"{{ eq 1 }}",
         R"(template: template:1:3: executing "template" at <eq 1>: error calling eq: missing argument for comparison)",
         true},
        {"{{ eq }}",
         R"(template: template:1:3: executing "template" at <eq>: wrong number of args for eq: want at least 1 got 0)",
         true},
        {"{{ ne 1 2 3 }}",
         R"(template: template:1:3: executing "template" at <ne>: wrong number of args for ne: want 2 got 3)", true},
        {"{{ lt true false }}",
         R"(template: template:1:3: executing "template" at <lt true false>: error calling lt: invalid type for comparison)",
         true},
        {"{{ lt nil 1 }}",
         R"(template: template:1:3: executing "template" at <lt nil 1>: error calling lt: invalid type for comparison)",
         true},
        {"{{ eq (between 1 2) (between 1 2) }}",
         R"(template: template:1:3: executing "template" at <eq (between 1 2) (between 1 2)>: error calling eq: non-comparable type [%!s(int=1) %!s(int=2)]: []int)",
         true},
        {"{{ eq (between 1 2) . }}",
         R"(template: template:1:3: executing "template" at <eq (between 1 2) .>: error calling eq: non-comparable types [%!s(int=1) %!s(int=2)]: []int, map[string]string: map[E: L:a,b,c N:42 P(x):paren S:str])",
         true},
        {"{{ eq (between 1 2) nil }}", "false", false},
        {R"({{ print 1 2 "a" "b" 3 nil }}|{{ println 1 "a" }}|{{ print }})", "1 2ab3 <nil>|1 a\n|", false},
        {"{{ html \"<a href=\\\"x\\\">&'\" }}|{{ html nil }}|{{ html 1 \"<\" }}",
         "&lt;a href=&#34;x&#34;&gt;&amp;&#39;|&lt;no value&gt;|1&lt;", false},
        {"{{ js \"a\\\\b'\\\"<>&=\\u0001é\\u2028\" }}", "a\\\\b\\'\\\"\\u003C\\u003E\\u0026\\u003D\\u0001é\\u2028",
         false},
        {R"({{ urlquery "a b&c=d/é~_.-" }}|{{ urlquery .NOPE }})", "a+b%26c%3Dd%2F%C3%A9~_.-|", false},
        {"{{ call (adder) 1 2 }}|{{ 5 | call (adder) 1 }}", "3|6", false},
        {"{{ call 1 }}",
         R"(template: template:1:3: executing "template" at <call 1>: error calling call: non-function 1 of type int)",
         true},
        {"{{ call nil }}",
         R"(template: template:1:3: executing "template" at <call nil>: error calling call: call of nil)", true},
        {"{{ call .S 1 }}",
         R"(template: template:1:3: executing "template" at <call .S 1>: error calling call: non-function .S of type string)",
         true},
        {"{{ call (adder) 1 }}",
         R"(template: template:1:3: executing "template" at <call (adder) 1>: error calling call: wrong number of args for adder: got 1 want 2)",
         true},
        {R"({{ call (adder) 1 "x" }})",
         R"(template: template:1:3: executing "template" at <call (adder) 1 "x">: error calling call: arg 1: value has type string; should be int)",
         true},
        {"{{ not }}",
         R"(template: template:1:3: executing "template" at <not>: wrong number of args for not: want 1 got 0)", true},
        {"{{ 1 | not 2 }}",
         R"(template: template:1:7: executing "template" at <not>: wrong number of args for not: want 1 got 2)", true},
    });
}

// printf verbs, flags, width and precision, argument indexes, and the in-band error forms.
TEST(TemplateExec, Printf) {
    // Bad verbs and arguments do not fail the call: they appear in the output as
    // %!verb(type=value), so these rows expect no error. An explicit index moves the position:
    // after %[1]d a plain %d takes argument 2. A star takes its width or precision from the
    // arguments before the value, so "%*d" with 5 and 1 gives "    1". A list or map applies verb
    // and width to its elements. 2.675 prints as 2.67 because the nearest double lies just below
    // it. Zero padding goes after the sign, "-003.142", and the minus flag cancels it. Precision
    // on text counts characters, not bytes.
    ExpectCases({
        {R"({{ printf "%s|%d|%v|%t|%q|%x|%X|%o|%O|%b|%c|%U|%#U|%%" "s" 42 1.5 true "q" 255 255 8 8 5 65 233 233 }})",
         R"(s|42|1.5|true|"q"|ff|FF|10|0o10|101|A|U+00E9|U+00E9 'é'|%)", false},
        {R"({{ printf "%5d|%-5d|%05d|%+d|% d|%.3d|%x|%#x|%#o|%#b" 42 42 42 42 42 7 -255 255 8 5 }})",
         "   42|42   |00042|+42| 42|007|-ff|0xff|010|0b101", false},
        {R"({{ printf "%e|%E|%.3e|%f|%.2f|%g|%G|%.3g|%#g|%8.3f|%-8.2f|%08.3f|%+.1e" 123456.789 0.000123 1.0 3.14159 2.675 1e-7 1e21 123456.0 1.0 3.14159 2.5 -3.14159 12345.678 }})",
         "1.234568e+05|1.230000E-04|1.000e+00|3.141590|2.67|1e-07|1E+21|1.23e+05|1.00000|   3.142|2.50    "
         "|-003.142|+1.2e+04",
         false},
        {R"({{ printf "%x|%.2x|%#x|%b|%F" 1.0 3.14159 2.0 1.0 2.5 }})",
         "0x1p+00|0x1.92p+01|0x1.0000p+01|4503599627370496p-52|2.500000", false},
        {"{{ printf \"%s|%10s|%-10s|%.2s|%q|%+q|%#q|%x|% x|%#x|%X\" \"héllo\" \"hi\" \"hi\" \"héllo\" \"a\\tb\" \"é\" "
         "\"ab\" \"hi\" \"hi\" \"hi\" \"hi\" }}",
         "héllo|        hi|hi        |hé|\"a\\tb\"|\"\\u00e9\"|`ab`|6869|68 69|0x6869|6869", false},
        {R"({{ printf "%v|%d|%s|%q|%x|%#v|%#v" (parts "a,b" ",") (between 1 2) (between 1 2) (between 65 66) (parts "ab" "") (between 1 2) (parts "a" ",") }})",
         R"([a b]|[1 2]|[%!s(int=1) %!s(int=2)]|['A' 'B']|[61 62]|[]int{1, 2}|[]string{"a"})", false},
        {R"({{ printf "%v|%d|%#v" . . fmap }})",
         R"(map[E: L:a,b,c N:42 P(x):paren S:str]|map[%!d(string=E):%!d(string=) %!d(string=L):%!d(string=a,b,c) %!d(string=N):%!d(string=42) %!d(string=P(x)):%!d(string=paren) %!d(string=S):%!d(string=str)]|map[string]interface {}{"a":"x", "b":2, "n":interface {}(nil)})",
         false},
        {R"({{ printf "%v|%#v|%d|%v" (mixed) (mixed) (mixed) nil }})",
         R"([1 a <nil> 2.5 true]|[]interface {}{1, "a", interface {}(nil), 2.5, true}|[1 %!d(string=a) <nil> %!d(float64=2.5) %!d(bool=true)]|<nil>)",
         false},
        {R"({{ printf "%[2]d %[1]d %d|%[3]d|%d %d|%d" 1 2 }})",
         "2 1 2|%!d(BADINDEX)|%!d(MISSING) %!d(MISSING)|%!d(MISSING)", false},
        {R"({{ printf "%d" 1 2 "x" }}|{{ printf "%" }}|{{ printf "%!" 1 }}|{{ printf "%z" 1 }}|{{ printf "%s %d %t" true "x" 1 }}|{{ printf "%d" nil }})",
         "1%!(EXTRA int=2, string=x)|%!(NOVERB)|%!!(int=1)|%!z(int=1)|%!s(bool=true) %!d(string=x) "
         "%!t(int=1)|%!d(<nil>)",
         false},
        {R"({{ printf "%*d|%-*d|%.*f|%*d" 5 1 5 2 2 3.14159 "x" 1 }})", "    1|2    |3.14|%!(BADWIDTH)1", false},
        // %w only wraps errors: a list or map is a bad argument as a whole.
        {R"({{ printf "%w|%w|%w|%w|%6w|%w" (between 1 2) (between 2 1) fmap (mixed) (between 1 2) 1 }})",
         "%!w([]int=[1 2])|%!w([]int=[])|%!w(map[string]interface {}=map[a:x b:2 n:<nil>])|%!w([]interface {}=[1 a "
         "<nil> 2.5 true])|%!w([]int=[     1      2])|%!w(int=1)",
         false},
        {R"({{ printf "%w" . }})", "%!w(map[string]string=map[E: L:a,b,c N:42 P(x):paren S:str])", false},
        {R"({{ printf "%T|%T|%T|%T|%T|%T|%T" "s" 1 1.5 true nil (between 1 1) . }})",
         "string|int|float64|bool|<nil>|[]int|map[string]string", false},
        {R"({{ printf "%c|%c|%q|%U" 0x1F600 -1 0x10FFFF 0x110000 }})", "😀|�|'\\U0010ffff'|U+110000", false},
        {"{{ printf \"%6.2v|%05s|%-05d|%x\" 3.14159 \"ab\" 3 \"\\xff\" }}", "   3.1|000ab|3    |ff", false},
        {"{{ printf 1 }}", R"(template: template:1:10: executing "template" at <1>: expected string; found 1)", true},
        {"{{ printf .N }}", "42", false},
        {"{{ printf }}",
         R"(template: template:1:3: executing "template" at <printf>: wrong number of args for printf: want at least 1 got 0)",
         true},
        {R"({{ .S | printf "%s-%s" "x" }}|{{ .S | printf "%s %s" }})", "x-str|str %!s(MISSING)", false},
    });
}

// Registered functions: argument types are checked, errors are reported, a piped value comes last.
TEST(TemplateExec, UserFunctions) {
    // A constant adapts to the parameter: half takes 3 as a float and gives 1.5, but add refuses
    // 1.5. A value from the data is never converted, so .N, the text "42", fails for both add and
    // half; the two kinds of mismatch have different messages. A piped value counts as an
    // argument: half 1 gives 0.5, which the second half turns into 0.25. A wrong count is reported
    // at the function's name, a wrong type at the argument. An error in a nested call is reported
    // at that inner call. An unknown function is refused by the parser, before anything runs.
    ExpectCases({
        {"{{ add 1 2 }}|{{ 2 | add 1 }}|{{ add (add 1 2) 3 }}", "3|3|6", false},
        {R"({{ half 3 }}|{{ half 3.0 }}|{{ neg true }}|{{ cat "x" }}|{{ cat "x" 1 2 }}|{{ 3 | cat "x" }})",
         "1.5|1.5|false|x|x1 2|x3", false},
        {"{{ add 1 .N }}",
         R"(template: template:1:9: executing "template" at <.N>: wrong type for value; expected int; got string)",
         true},
        {"{{ add 1.5 2 }}", R"(template: template:1:7: executing "template" at <1.5>: expected integer; found 1.5)",
         true},
        {R"({{ add "a" 2 }})", R"(template: template:1:7: executing "template" at <"a">: expected integer; found "a")",
         true},
        {"{{ add nil 2 }}", R"(template: template:1:7: executing "template" at <nil>: cannot assign nil to int)", true},
        {"{{ add 1 }}",
         R"(template: template:1:3: executing "template" at <add>: wrong number of args for add: want 2 got 1)", true},
        {"{{ add 1 2 3 }}",
         R"(template: template:1:3: executing "template" at <add>: wrong number of args for add: want 2 got 3)", true},
        {"{{ half .N }}",
         R"(template: template:1:8: executing "template" at <.N>: wrong type for value; expected float64; got string)",
         true},
        {"{{ half 1 | half }}", "0.25", false},
        {"{{ neg 1 }}", R"(template: template:1:7: executing "template" at <1>: expected bool; found 1)", true},
        {"{{ cat }}",
         R"(template: template:1:3: executing "template" at <cat>: wrong number of args for cat: want at least 1 got 0)",
         true},
        {"{{ cat 1 }}", R"(template: template:1:7: executing "template" at <1>: expected string; found 1)", true},
        {"{{ boom }}", R"(template: template:1:3: executing "template" at <boom>: error calling boom: boom)", true},
        {"{{ add 1 (boom) }}", R"(template: template:1:10: executing "template" at <boom>: error calling boom: boom)",
         true},
        {"{{ nope }}", R"(template: template:1: function "nope" not defined)", true},
        {"{{ wrap nil }}|{{ wrap .NOPE }}|{{ wrap 1 }}", "<no value>||1", false},
        {"{{ adder }}",
         R"(template: template:1:3: executing "template" at <{{adder}}>: can't print {{adder}} of type func(int, int) int)",
         true},
    });
}

// Field access on maps and what it means on anything else.
TEST(TemplateExec, Fields) {
    // A missing key in this map of strings yields empty text, as in the missingkey=zero rows of
    // the TemplateApi tests, so .NOPE prints nothing and .X.Y fails on type string instead of on a
    // missing value. fmap holds values of any type, so there a missing key, like a stored nil,
    // prints "<no value>". In a chain the column is that of the link that failed: 5 for the .Y in
    // .S.Y. A piped value counts as an argument, which a plain field or variable refuses. A field
    // directly after a constant is a parse error; in parentheses it parses and fails in execution.
    ExpectCases({
        {"{{ .S }}|{{ .NOPE }}|{{ $.N }}|{{ .é }}", "str||42|", false},
        {"{{ .S.Y }}",
         R"(template: template:1:5: executing "template" at <.S.Y>: can't evaluate field Y in type string)", true},
        {"{{ .X.Y }}",
         R"(template: template:1:5: executing "template" at <.X.Y>: can't evaluate field Y in type string)", true},
        {"{{ (.S).Y }}",
         R"(template: template:1:4: executing "template" at <.S>: can't evaluate field Y in type string)", true},
        {"{{ fmap.a }}|{{ (fmap).b }}|{{ fmap.n }}|{{ fmap.zz }}", "x|2|<no value>|<no value>", false},
        {"{{ .S 1 }}", R"(template: template:1:3: executing "template" at <.S>: S is not a method but has arguments)",
         true},
        {R"({{ "a" | .S }})",
         R"(template: template:1:9: executing "template" at <.S>: S is not a method but has arguments)", true},
        {R"({{ "x".S }})", "template: template:1: unexpected . after term \"\\\"x\\\"\"", true},
        {"{{ 3 . }}", R"(template: template:1:3: executing "template" at <3>: can't give argument to non-function 3)",
         true},
        {R"({{ "a" "b" }})",
         R"(template: template:1:3: executing "template" at <"a">: can't give argument to non-function "a")", true},
        {"{{ 1 | $ }}", R"(template: template:1:7: executing "template" at <$>: can't give argument to non-function $)",
         true},
        {"{{ (1).X }}", R"(template: template:1:4: executing "template" at <1>: can't evaluate field X in type int)",
         true},
        {"{{ nil.X }}", R"(template: template:1: unexpected . after term "nil")", true},
    });
}

}  // namespace tw::tmpl::testing
