// The library's own interface: options, repeated parsing and execution,
// function tables and data built by the caller.
#include "template_test_support.h"

namespace tw::tmpl::testing {

// Field access follows the option while index does not: with default, .NOPE prints "<no value>"
// but index on the same key prints nothing, and with error, index still succeeds. Under zero,
// fmap.zz stays "<no value>" because that map holds values of any type, whose zero is nil. An
// unknown option is an error even for an empty template.
TEST(TemplateApi, MissingKeyOptions) {
    struct {
        const char* option;
        const char* text;
        const char* want;
        bool isError;
    } cases[] = {
        {"missingkey=default", R"({{ .NOPE }}|{{ .NOPE.X }}|{{ index . "NOPE" }}|{{ fmap.zz }})",
         "<no value>|<no value>||<no value>", false},
        {"missingkey=invalid", "{{ .NOPE }}", "<no value>", false},
        {"missingkey=zero", R"({{ .NOPE }}|{{ index . "NOPE" }}|{{ fmap.zz }}|{{ eq .NOPE "" }})", "||<no value>|true",
         false},
        {"missingkey=error", "{{ .NOPE }}",
         R"(template: template:1:3: executing "template" at <.NOPE>: map has no entry for key "NOPE")", true},
        {"missingkey=error", R"({{ index . "NOPE" }})", "", false},
        {"missingkey=bogus", "", "unrecognized option: missingkey=bogus", true},
    };
    for (const auto& c : cases) {
        Outcome got = run(c.text, c.option);
        EXPECT_EQ(got.isError, c.isError) << c.option << " " << c.text;
        EXPECT_EQ(got.text, c.want) << c.option << " " << c.text;
    }
}

TEST(TemplateApi, ParsedOnceExecutedManyTimes) {
    Template t("t");
    t.Funcs(TestFuncs());
    // Parse returns something that tests true on failure, hence ASSERT_FALSE. Inside the range,
    // dot is the number, so the data is reached through $.
    ASSERT_FALSE(t.Parse(R"({{ range $i := between 1 2 }}{{ $.X }}{{ $i }}{{ end }})"));
    std::map<std::string, std::string> a{{"X", "a"}}, b{{"X", "b"}};
    EXPECT_EQ(*t.Execute(Value::StringMapRef(a)), "a1a2");
    EXPECT_EQ(*t.Execute(Value::StringMapRef(b)), "b1b2");
    // Going back to the first map shows that a run leaves nothing behind in the parsed template.
    EXPECT_EQ(*t.Execute(Value::StringMapRef(a)), "a1a2");
}

TEST(TemplateApi, LaterParsesAddDefinitions) {
    Template t("main");
    ASSERT_FALSE(t.Parse(R"({{ define "greet" }}hello {{ . }}{{ end }}[{{ template "greet" "you" }}])"));
    // A definition of only white space keeps the existing one; the body of
    // "main" is replaced by the second text.
    ASSERT_FALSE(t.Parse(R"({{ define "greet" }}  {{ end }}<{{ template "greet" "me" }}>)"));
    EXPECT_EQ(*t.Execute(Value()), "<hello me>");
    // White space in the Unicode sense counts too.
    ASSERT_FALSE(t.Parse("{{ define \"greet\" }}\v\u3000{{ end }}<{{ template \"greet\" \"me\" }}>"));
    EXPECT_EQ(*t.Execute(Value()), "<hello me>");
    // A defined template can be run by its own name, with the given value as its dot.
    EXPECT_EQ(*t.ExecuteTemplate("greet", Value::String("all")), "hello all");
    EXPECT_FALSE(t.ExecuteTemplate("nope", Value()).ok());
    EXPECT_TRUE(t.HasTemplate("greet"));

    // Nothing was parsed into this one, so Execute must report an error rather than give empty
    // output.
    Template empty("e");
    auto r = empty.Execute(Value());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), R"(template: e: "e" is an incomplete or empty template)");
}

TEST(TemplateApi, FunctionsWinOverBuiltins) {
    Template t("t");
    FuncMap f;
    f["len"] =
        Fn({ParamType::Any}, false, "int", [](std::vector<Value>&) -> Result<Value> { return Value::Integer(7); });
    // The function captures this counter by reference, so it has to outlive every Execute below.
    int calls = 0;
    f["count"] =
        Fn({}, false, "int", [&calls](std::vector<Value>&) -> Result<Value> { return Value::Integer(++calls); });
    // A registered "or" is an ordinary function: every argument is evaluated.
    f["or"] = Fn({ParamType::Any, ParamType::Any}, false, "interface {}",
                 [](std::vector<Value>& a) -> Result<Value> { return IsTrue(a[0]) ? a[0] : a[1]; });
    // The functions go in before Parse, which already rejects names it does not know.
    t.Funcs(f);
    // The registered len gives 7 whatever its argument. The built-in or would stop at 1; the
    // registered one has (count) evaluated first, which takes calls to 1, so the last action
    // prints 2.
    ASSERT_FALSE(t.Parse(R"({{ len "ab" }} {{ or 1 (count) }} {{ count }})"));
    EXPECT_EQ(*t.Execute(Value()), "7 1 2");
}

TEST(TemplateApi, DataBuiltByTheCaller) {
    std::map<std::string, Value> inner{{"list", Value::List({Value::Integer(1), Value::String("two")})}};
    std::map<std::string, Value> data{
        {"b", Value::Integer(2)},
        {"B", Value::Floating(0.5)},
        {"é", Value::Boolean(true)},
        {"m", Value::ValueMap(std::move(inner))},
        {"f", Value::Func(Fn(
                  {ParamType::String}, false, "string",
                  [](std::vector<Value>& a) -> Result<Value> { return Value::String("<" + a[0].AsString() + ">"); }))},
    };
    Template t("t");
    // The two raw strings join into one template. %T shows the type names, and the signature of .f
    // is built from its declared parameter and result types.
    ASSERT_FALSE(t.Parse(R"({{ range $k, $v := . }}{{ $k }} {{ end }}|{{ .m.list }}|{{ index .m.list 1 }}|)"
                         R"({{ call .f "x" }}|{{ printf "%T %T" .m .f }}|{{ .m }})"));
    auto out = t.Execute(Value::ValueMap(std::move(data)));
    ASSERT_TRUE(out.ok()) << out.error().Text();
    // Keys in byte order: upper case before lower case before non-ASCII.
    EXPECT_EQ(*out, "B b f m é |[1 two]|two|<x>|map[string]interface {} func(string) string|map[list:[1 two]]");
}

}  // namespace tw::tmpl::testing
