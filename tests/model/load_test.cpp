/*
 * Checks what LoadJobFile makes of a job file: the value each field gets, the errors with their
 * places, and how much of the input is read and kept. Most tests pass the text directly through
 * load, which expects success, or loadError, which returns the message to compare. The later ones
 * use a StringReader or the EndlessReader, which let them also look at the order of the jobs, the
 * text kept during the load and the number of bytes served. Defaults are not filled in here, so a
 * field the file leaves out stays absent or empty.
 */
#include "model/load.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tw::model {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Optional;

JobMap load(std::string_view text) {
    auto jobs = LoadJobFile(text);
    EXPECT_TRUE(jobs.ok()) << jobs.error().Text();
    return jobs.ok() ? std::move(*jobs) : JobMap{};
}

// A load that succeeds gives "<no error>", so a case that should have failed shows up as an
// ordinary mismatch of texts.
std::string loadError(std::string_view text) {
    auto jobs = LoadJobFile(text);
    return jobs.ok() ? "<no error>" : jobs.error().Text();
}

// A key without a value, an explicit ~ and a missing key each leave the list absent; only [] gives
// a present, empty list. The job name null is itself taken as a text.
TEST(LoadJobFile, ListsKeepAbsentApartFromEmpty) {
    auto jobs = load(
        "empty: {script: []}\n"
        "null:\n  script:\n"
        "tilde: {script: ~}\n"
        "missing: {workDir: x}\n"
        "two: {script: [a, b]}\n");
    EXPECT_THAT(jobs["empty"].Script, Optional(StringList{}));
    EXPECT_EQ(jobs["null"].Script, std::nullopt);
    EXPECT_EQ(jobs["tilde"].Script, std::nullopt);
    EXPECT_EQ(jobs["missing"].Script, std::nullopt);
    EXPECT_THAT(jobs["two"].Script, Optional(ElementsAre("a", "b")));
}

TEST(LoadJobFile, EveryField) {
    auto jobs = load(R"(build:
  shell:
    type: docker
    image: alpine
    uidGid: "1000:1000"
    bootCommand: [sh, -c]
    server: host:22
    interactive: true
  if: [{BRANCH: main}]
  conditional:
    - if: [{CI: "true"}]
      overwrite: {workDir: /release, script: [make release]}
    - ~
    - if: []
  allowFail: on
  workDir: /src
  jobs:pre: [a]
  jobs:post: [b]
  jobs:finalize: [c]
  script:pre: [p]
  script:
    - |
      line one
      line two
  script:post: [q]
  script:finalize: [f]
  variables: {A: "1"}
  variablesExcluded: [PATH]
  foreach: [{X: 1}, ~]
  arguments: {v: The version}
)");
    const Job& j = jobs["build"];
    ASSERT_TRUE(j.Shell);
    EXPECT_EQ(j.Shell->Type, "docker");
    EXPECT_EQ(j.Shell->Image, "alpine");
    EXPECT_EQ(j.Shell->UidGid, "1000:1000");
    EXPECT_THAT(j.Shell->BootCommand, Optional(ElementsAre("sh", "-c")));
    EXPECT_EQ(j.Shell->Server, "host:22");
    EXPECT_TRUE(j.Shell->Interactive);
    EXPECT_THAT(j.If, Optional(ElementsAre(PackedVariableMap{{"BRANCH", "main"}})));

    ASSERT_TRUE(j.Conditional);
    ASSERT_EQ(j.Conditional->size(), 3u);
    const auto& c0 = (*j.Conditional)[0];
    ASSERT_TRUE(c0);
    EXPECT_THAT(c0->If, Optional(ElementsAre(PackedVariableMap{{"CI", "true"}})));
    ASSERT_TRUE(c0->Overwrite);
    EXPECT_EQ(c0->Overwrite->WorkDir, "/release");
    EXPECT_THAT(c0->Overwrite->Script, Optional(ElementsAre("make release")));
    EXPECT_FALSE(c0->Overwrite->Shell);  // no defaults inside an overwrite
    // A null entry keeps its place as a null pointer, so the entries after it keep their index.
    EXPECT_EQ((*j.Conditional)[1], nullptr);
    ASSERT_TRUE((*j.Conditional)[2]);
    EXPECT_THAT((*j.Conditional)[2]->If, Optional(std::vector<PackedVariableMap>{}));
    EXPECT_EQ((*j.Conditional)[2]->Overwrite, nullptr);

    EXPECT_TRUE(j.AllowFail);
    EXPECT_EQ(j.WorkDir, "/src");
    EXPECT_THAT(j.JobsPre, Optional(ElementsAre("a")));
    EXPECT_THAT(j.JobsPost, Optional(ElementsAre("b")));
    EXPECT_THAT(j.JobsFinalize, Optional(ElementsAre("c")));
    EXPECT_THAT(j.ScriptPre, Optional(ElementsAre("p")));
    // The block under | is one entry: its inner line break and its last one are kept, and only the
    // indent is removed.
    EXPECT_THAT(j.Script, Optional(ElementsAre("line one\nline two\n")));
    EXPECT_THAT(j.ScriptPost, Optional(ElementsAre("q")));
    EXPECT_THAT(j.ScriptFinalize, Optional(ElementsAre("f")));
    EXPECT_THAT(j.Variables, Optional(PackedVariableMap{{"A", "1"}}));
    EXPECT_THAT(j.VariablesExcluded, Optional(ElementsAre("PATH")));
    // Unlike in conditional, a null entry of foreach becomes an empty map.
    EXPECT_THAT(j.Foreach, Optional(ElementsAre(PackedVariableMap{{"X", "1"}}, PackedVariableMap{})));
    ASSERT_TRUE(j.Arguments);
    // A plain text in place of an argument's mapping is short for a definition with just that
    // description.
    EXPECT_EQ(j.Arguments->At("v")->Description, "The version");
    // The loader leaves the name inside the job empty; PrepareJobs sets it from the map key.
    EXPECT_TRUE(j.Name.empty());
}

TEST(LoadJobFile, TextsAreTakenAsWritten) {
    auto jobs = load(
        "j:\n"
        "  workDir: 1.0\n"
        "  script: [yes, 007, 0x1F, ~, '', \"~\", 1e3, true, !!str 5, 2001-12-14]\n"
        "  variables: {PORT: 8080, DEBUG: true, EMPTY: ~, QUOTED: 'x', NULLWORD: null, F: 1.50}\n");
    const Job& j = jobs["j"];
    EXPECT_EQ(j.WorkDir, "1.0");
    // Scalars are not converted: 007 keeps its zeros and 1e3 stays as it is. The exception is an
    // unquoted null, so ~ gives an empty text while "~" in quotes stays a tilde.
    EXPECT_THAT(j.Script, Optional(ElementsAre("yes", "007", "0x1F", "", "", "~", "1e3", "true", "5", "2001-12-14")));
    EXPECT_THAT(
        j.Variables,
        Optional(PackedVariableMap{
            {"PORT", "8080"}, {"DEBUG", "true"}, {"EMPTY", ""}, {"QUOTED", "x"}, {"NULLWORD", ""}, {"F", "1.50"}}));
}

TEST(LoadJobFile, Booleans) {
    struct Case {
        std::string_view value;
        bool want;
    } accepted[] = {
        {"true", true}, {"True", true},   {"TRUE", true},   {"y", true},      {"Y", true},
        {"yes", true},  {"Yes", true},    {"YES", true},    {"on", true},     {"On", true},
        {"ON", true},   {"false", false}, {"False", false}, {"FALSE", false}, {"n", false},
        {"N", false},   {"no", false},    {"No", false},    {"NO", false},    {"off", false},
        {"Off", false}, {"OFF", false},   {"~", false},     {"", false},      {"!!bool yes", true},
    };
    // The words are accepted in lower case, upper case and capitalised form; null and a missing
    // value mean false.
    for (const auto& c : accepted) {
        auto jobs = LoadJobFile("j:\n  allowFail: " + std::string(c.value) + "\n");
        ASSERT_TRUE(jobs.ok()) << c.value << ": " << jobs.error().Text();
        EXPECT_EQ(jobs->at("j").AllowFail, c.want) << c.value;
    }
    // Quotes or a !!str tag make the value a text, and a text is refused even when it spells true.
    // The number 1 is refused too.
    for (std::string_view bad : {"maybe", "1", "'true'", "\"yes\"", "[true]", "{a: b}", "!!str true"}) {
        EXPECT_THAT(loadError("j:\n  allowFail: " + std::string(bad) + "\n"),
                    HasSubstr("line 2: expected a boolean, found "))
            << bad;
    }
    EXPECT_EQ(loadError("j:\n  allowFail: maybe\n"), "line 2: expected a boolean, found \"maybe\" (in \"allowFail\")");
}

TEST(LoadJobFile, JobsIsAnAliasOfJobsPre) {
    // A null key counts as not given, so jobs: ~ next to jobs:pre: [b] yields b. An empty list
    // does count: jobs: [] next to a jobs:pre list is an error although it names no job.
    struct Case {
        const char* body;
        std::optional<StringList> jobsPre;
        const char* error;
    } cases[] = {
        {"{jobs: [a]}", StringList{"a"}, nullptr},
        {"{jobs:pre: [b]}", StringList{"b"}, nullptr},
        {"{jobs: ~, jobs:pre: [b]}", StringList{"b"}, nullptr},
        {"{jobs: [], jobs:pre: ~}", StringList{}, nullptr},
        {"{jobs: [a], jobs:pre: [b]}", std::nullopt, "line 1: job \"j\": jobs and jobs:pre are mutually exclusive"},
        {"{jobs: [], jobs:pre: [a]}", std::nullopt, "line 1: job \"j\": jobs and jobs:pre are mutually exclusive"},
        {"{jobs: x}", std::nullopt, "line 1: expected a list, found \"x\" (in \"jobs\")"},
    };
    for (const auto& c : cases) {
        std::string file = std::string("j: ") + c.body + "\n";
        if (c.error) {
            EXPECT_EQ(loadError(file), c.error) << c.body;
            continue;
        }
        auto jobs = load(file);
        EXPECT_EQ(jobs["j"].JobsPre, c.jobsPre) << c.body;
    }
    // Inside an overwrite body the same rules hold.
    EXPECT_EQ(loadError("j:\n  conditional:\n    - overwrite: {jobs: [a], jobs:pre: [b]}\n"),
              "line 3: job \"j\": jobs and jobs:pre are mutually exclusive");
}

TEST(LoadJobFile, Arguments) {
    auto jobs = load(R"(j:
  arguments:
    version: The version
    n: 5
    empty:
    full:
      description: Channel
      default: stable
      allowed: [stable, beta]
      unknown: ignored
    openDefault: {default: x}
    noAllowed: {default: x, allowed: []}
    noDefault: {default: "", allowed: [a]}
none:
  arguments: {}
)");
    const ArgumentMap& a = *jobs["j"].Arguments;
    // noAllowed and noDefault show the limits of the check that a default is among the allowed
    // values: an empty allowed list permits x, and an empty default counts as none, so allowed:
    // [a] does not refuse it.
    struct Case {
        const char* name;
        std::string description, def;
        std::optional<StringList> allowed;
    } cases[] = {
        {"version", "The version", "", std::nullopt},
        {"n", "5", "", std::nullopt},
        {"empty", "", "", std::nullopt},
        {"full", "Channel", "stable", StringList{"stable", "beta"}},
        {"openDefault", "", "x", std::nullopt},
        {"noAllowed", "", "x", StringList{}},
        {"noDefault", "", "", StringList{"a"}},
    };
    // The loop looks up expected names only; the count catches an argument that should not be
    // there.
    EXPECT_EQ(a.size(), std::size(cases));
    for (const auto& c : cases) {
        // Even an argument without a value, such as empty, has a definition and not a null
        // pointer.
        ASSERT_TRUE(a.count(c.name) && a.At(c.name)) << c.name;
        const auto& d = *a.At(c.name);
        EXPECT_EQ(d.Description, c.description) << c.name;
        EXPECT_EQ(d.Default, c.def) << c.name;
        EXPECT_EQ(d.Allowed, c.allowed) << c.name;
    }
    EXPECT_THAT(jobs["none"].Arguments, Optional(ArgumentMap{}));
}

TEST(LoadJobFile, ArgumentErrors) {
    struct Case {
        const char* file;
        const char* error;
    } cases[] = {
        {"j:\n  arguments: [a]\n", "line 2: job \"j\": failed to unmarshal arguments"},
        {"j:\n  arguments: text\n", "line 2: job \"j\": failed to unmarshal arguments"},
        {"j:\n  arguments:\n    a: [x]\n", "line 3: job \"j\", argument \"a\": failed to unmarshal arguments"},
        {"j:\n  arguments:\n    a: {allowed: x}\n", "line 3: job \"j\", argument \"a\": failed to unmarshal arguments"},
        {"j:\n  arguments:\n    a: {description: [x]}\n",
         "line 3: job \"j\", argument \"a\": failed to unmarshal arguments"},
        // The line in the message is where the arguments mapping starts, as
        // always; the place in front is the offending default.
        {"j:\n  arguments:\n    ok: fine\n    v:\n      default: x\n      allowed: [a, b]\n",
         "line 5: job \"j\", argument \"v\": default value is not in allowed values (line 3)"},
        {"j:\n  arguments: {\n    v: {default: x, allowed: [a]}}\n",
         "line 3: job \"j\", argument \"v\": default value is not in allowed values (line 2)"},
        {"j:\n  arguments: &args\n    v: {default: x, allowed: [a]}\n",
         "line 3: job \"j\", argument \"v\": default value is not in allowed values (line 3)"},
    };
    for (const auto& c : cases) EXPECT_EQ(loadError(c.file), c.error) << c.file;
}

TEST(LoadJobFile, UnknownKeysBelowTheTopAreIgnored) {
    // Unknown keys such as scripts are dropped without an error in the job body and in the shell,
    // conditional and argument mappings, and so is a key that is itself a list. A list as a job
    // name is refused instead.
    auto jobs = load(
        "j:\n"
        "  scripts: [echo]\n"
        "  shell: {type: bash, colour: red}\n"
        "  conditional: [{when: x, overwrite: {nonsense: [1]}}]\n"
        "  arguments: {a: {description: d, extra: {deep: 1}}}\n"
        "  [complex, key]: 1\n");
    const Job& j = jobs["j"];
    EXPECT_EQ(j.Script, std::nullopt);
    EXPECT_EQ(j.Shell->Type, "bash");
    EXPECT_EQ(j.Arguments->At("a")->Description, "d");
}

TEST(LoadJobFile, TypeErrorsAreCollected) {
    // Decoding goes on past a value of the wrong type, so one load reports seven of them in file
    // order. The key in brackets is the nearest one: for a bad element of foreach it is foreach,
    // for a bad variable its own name K.
    EXPECT_EQ(loadError("a:\n"
                        "  script: echo\n"
                        "  workDir: [x]\n"
                        "b:\n"
                        "  variables:\n"
                        "    K: [1]\n"
                        "  foreach: [x]\n"
                        "  shell: bash\n"
                        "c: [1]\n"
                        "d: {shell: {bootCommand: [[x]]}}\n"),
              "line 2: expected a list, found \"echo\" (in \"script\")\n"
              "line 3: expected a text, found a list (in \"workDir\")\n"
              "line 6: expected a text, found a list (in \"K\")\n"
              "line 7: expected a mapping, found \"x\" (in \"foreach\")\n"
              "line 8: expected a mapping, found \"bash\" (in \"shell\")\n"
              "line 9: expected a mapping, found a list (in \"c\")\n"
              "line 10: expected a text, found a list (in \"bootCommand\")");
    // A failure of another kind is reported alone.
    EXPECT_EQ(loadError("a: {script: x}\nb: {jobs: [], jobs:pre: []}\n"),
              "line 2: job \"b\": jobs and jobs:pre are mutually exclusive");
}

TEST(LoadJobFile, DocumentShapes) {
    struct Case {
        const char* name;
        const char* file;
        const char* error;
    } cases[] = {
        {"empty input", "", "EOF"},
        {"comments only", "# nothing\n", "EOF"},
        {"list", "- a\n- b\n", "line 1: expected a mapping of job names to jobs, found a list"},
        {"scalar", "just text\n", "line 1: expected a mapping of job names to jobs, found \"just text\""},
        {"job body a list", "a: {}\nb:\n  - x\n", "line 3: expected a mapping, found a list (in \"b\")"},
        {"job body a scalar", "a: x\n", "line 1: expected a mapping, found \"x\" (in \"a\")"},
        {"complex job name", "[a]: {}\n", "line 1: expected a job name, found a list"},
        {"same job twice", "a: {}\nb: {}\na: {}\n", "line 3: key \"a\" already defined at line 1"},
        {"same key twice", "a:\n  workDir: x\n  workDir: y\n", "line 3: key \"workDir\" already defined at line 2"},
        // Jobs are decoded as they are read; a failure found later still wins.
        {"same job after a type error", "a: {allowFail: maybe}\na: {}\n",
         "line 2: key \"a\" already defined at line 1"},
        {"syntax error after a type error", "a: {allowFail: maybe}\nb: [\n",
         "line 3: did not find expected node content (while parsing a flow node)"},
        {"merge key twice at the top", "b: &b {x: {}}\n<<: *b\nc: {}\n<<: *b\n",
         "line 4: key \"<<\" already defined at line 2"},
        {"merge key at the top without a mapping", "a: {}\n<<: 1\n",
         "line 2: a merge key needs a mapping or a list of mappings"},
        {"tab indentation", "a:\n\tscript: [x]\n", "line 2: found a tab character; indent with spaces"},
        {"invalid UTF-8", "a:\n  script: [\"\xff\"]\n", "line 2: invalid leading UTF-8 octet (#xFF)"},
    };
    for (const auto& c : cases) EXPECT_EQ(loadError(c.file), c.error) << c.name;

    EXPECT_TRUE(load("---\n").empty());
    EXPECT_TRUE(load("~\n").empty());
}

TEST(LoadJobFile, NullJobBodyIsAnEmptyJob) {
    auto jobs = load("build:\nother: ~\n");
    // A null body does not drop the name: both jobs are in the map with nothing set in them.
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_FALSE(jobs["build"].Shell);
    EXPECT_FALSE(jobs["build"].Script);
}

TEST(LoadJobFile, AnchorsAliasesAndMerges) {
    auto jobs = load(R"(.defaults: &defaults
  shell: &sh {type: custom, bootCommand: [bash, -c]}
  variables: &vars {A: "1", B: "2"}
  allowFail: true
build:
  <<: *defaults
  variables:
    <<: *vars
    B: "3"
  script: [make]
test:
  shell: *sh
  script: &steps [one, two]
  script:post: *steps
)");
    // A key written in the job beats the merged one. The variables of build replace those of
    // .defaults as a whole, and A is there just because the inner merge brings in vars again,
    // where B: "3" then beats "2".
    const Job& b = jobs["build"];
    EXPECT_EQ(b.Shell->Type, "custom");
    EXPECT_TRUE(b.AllowFail);
    EXPECT_THAT(b.Variables, Optional(PackedVariableMap{{"A", "1"}, {"B", "3"}}));
    const Job& t = jobs["test"];
    EXPECT_THAT(t.Shell->BootCommand, Optional(ElementsAre("bash", "-c")));
    EXPECT_EQ(t.Script, t.ScriptPost);
}

// Each job is read and dropped before the next; what an anchor holds stays
// for every later job, and merged jobs come after the file's own.
TEST(LoadJobFile, AnchorsOutliveTheJobThatHoldsThem) {
    std::string file = "a: &a {workDir: here, variables: &v {X: '1'}}\n";
    // Puts more than 66,000 bytes between the anchors and their use: each of the 300 jobs takes at
    // least 220.
    for (int i = 0; i < 300; ++i)
        file.append("fill").append(std::to_string(i)).append(": {script: [").append(200, 'x').append("]}\n");
    // The merge offers d, which is new, and a second a, which must lose to the one the file
    // defines itself, so "lost" must not show up.
    file += "b: *a\nc: {variables: *v}\n<<: {d: {workDir: merged}, a: {workDir: lost}}\n";
    std::vector<std::string> order;
    StringReader in(file);
    std::string text;
    auto jobs = LoadJobFile(in, text, &order);
    ASSERT_TRUE(jobs.ok()) << jobs.error().Text();
    EXPECT_EQ((*jobs)["a"].WorkDir, "here");
    EXPECT_EQ((*jobs)["b"].WorkDir, "here");
    EXPECT_THAT((*jobs)["c"].Variables, Optional(PackedVariableMap{{"X", "1"}}));
    EXPECT_EQ((*jobs)["d"].WorkDir, "merged");
    // One for a, 300 fillers, then b, c and d make 304; the merged a is not listed again.
    ASSERT_EQ(order.size(), 304u);
    EXPECT_THAT(std::vector<std::string>(order.end() - 3, order.end()), ElementsAre("b", "c", "d"));
}

TEST(LoadJobFile, HostileInputEndsWithAnError) {
    // Overwrites nest jobs in jobs: a billion-laughs file built from them.
    std::string file = "l0: &l0 {script: [a, b, c, d, e, f, g, h, i, j]}\n";
    // Each level holds eight aliases of the one below, so l12 would expand to 8^12, about 69
    // billion, copies of l0. The load must stop with an error long before that.
    for (int i = 1; i <= 12; ++i) {
        // (append: "literal" + std::to_string(...) makes GCC 12 warn falsely at -O3)
        std::string prev = std::string("{overwrite: *l").append(std::to_string(i - 1)).append("}");
        file.append("l").append(std::to_string(i)).append(": &l").append(std::to_string(i)).append(" {conditional: [");
        for (int k = 0; k < 8; ++k) file += (k ? ", " : "") + prev;
        file += "]}\n";
    }
    EXPECT_THAT(loadError(file), HasSubstr("too many nodes produced through aliases"));

    std::string deep = "a:\n  conditional:\n";
    std::string indent = "    ";
    // Each round opens a list, the mapping of its entry and the overwrite body in it: three
    // levels, so 600 rounds reach about 1800. The indent grows by six because the next list must
    // sit deeper than its conditional key, which is four columns in.
    for (int i = 0; i < 600; ++i) {
        deep += indent + "- overwrite:\n";
        deep += indent + "    conditional:\n";
        indent += "      ";
    }
    EXPECT_THAT(loadError(deep), HasSubstr("nesting deeper than 1000 levels"));
}

TEST(LoadJobFile, ProblemsCarryLineAndColumn) {
    auto jobs = LoadJobFile("a:\n  allowFail: maybe\n  workDir: [x]\n");
    ASSERT_FALSE(jobs.ok());
    const auto& p = jobs.error().problems;
    ASSERT_EQ(p.size(), 2u);
    // Lines and columns count from 1 and point at the value, not the key: maybe follows two
    // spaces, ten characters of key and colon and one more space, which puts it in column 14.
    EXPECT_EQ(p[0].line, 2u);
    EXPECT_EQ(p[0].column, 14u);
    EXPECT_EQ(p[0].text, R"(expected a boolean, found "maybe" (in "allowFail"))");
    EXPECT_EQ(p[1].line, 3u);
    EXPECT_EQ(p[1].column, 12u);

    auto empty = LoadJobFile("");
    ASSERT_FALSE(empty.ok());
    ASSERT_EQ(empty.error().problems.size(), 1u);
    // Empty input has no place to point at, so its line is 0.
    EXPECT_EQ(empty.error().problems[0].line, 0u);
    EXPECT_EQ(empty.error().problems[0].text, "EOF");
}

TEST(LoadJobFile, FileOrderOfJobsArgumentsAndEntryLines) {
    StringReader in(
        "zeta:\n"
        "  arguments: {VERSION: v, CHANNEL: c, ARCH: a}\n"
        "  script:\n"
        "    - one\n"
        "    - |\n"
        "      two\n"
        "  script:finalize: [three]\n"
        "alpha: {}\n");
    std::string text;
    std::vector<std::string> order;
    auto jobs = LoadJobFile(in, text, &order);
    ASSERT_TRUE(jobs.ok()) << jobs.error().Text();
    // The job order comes back through the third argument, while the arguments keep the file's
    // order in their map itself; neither is sorted by name.
    EXPECT_THAT(order, ElementsAre("zeta", "alpha"));
    std::vector<std::string> names;
    for (const auto& [name, def] : *(*jobs)["zeta"].Arguments) names.push_back(name);
    EXPECT_THAT(names, ElementsAre("VERSION", "CHANNEL", "ARCH"));
    EXPECT_THAT((*jobs)["zeta"].Script->Lines(), ElementsAre(4, 5));
    EXPECT_THAT((*jobs)["zeta"].ScriptFinalize->Lines(), ElementsAre(7));
    EXPECT_EQ(text.substr(0, 6), "zeta:\n");
}

// A file read from disk is not kept whole while it loads; what it reports
// must be the same as when it is.
TEST(LoadJobFile, KeepingOnlyRecentTextChangesNoReport) {
    // As a variable, allowFail: maybe is an ordinary text. It turns into a type error only when
    // the case with "late" merges &m into a job, and the report then concerns a value at the very
    // start of the input.
    std::string prefix = "first: {variables: &m {allowFail: maybe}}\n";
    size_t fills = 0;
    // 3 << 19 is 1.5 MiB, more than the 1 MiB that the kept text must stay below further down, so
    // early text has to be dropped on the way.
    for (; prefix.size() < (3u << 19); ++fills)
        prefix.append("fill").append(std::to_string(fills)).append(": {script: [echo ").append(40, 'x').append("]}\n");
    // And a line far longer than what is kept behind the parser.
    std::string longLine = "first: {variables: &m {allowFail: maybe}}\nlong: {script: [";
    while (longLine.size() < (1u << 20)) longLine += "echo, ";
    longLine += "x]}\n";
    const std::string cases[] = {
        "a:\n  allowFail: maybe\n  workDir: [x]\n",  // type errors
        "a:\n\tscript: [x]\n",                       // a tab, told apart from other syntax errors
        "a:\n  script: [\"\xff\"]\n",                // a broken byte, placed by its offset
        "late: {<<: *m}\n",                          // a value far back, merged
        "a: {}\nfirst: {}\n",                        // a repeated job
    };
    for (const std::string* head : {&prefix, &longLine}) {
        for (const std::string& tail : cases) {
            StringReader whole(*head + tail), recent(*head + tail);
            std::string wholeText, recentText;
            auto a = LoadJobFile(whole, wholeText, nullptr, yaml::TextKept::All);
            auto b = LoadJobFile(recent, recentText, nullptr, yaml::TextKept::Recent);
            ASSERT_FALSE(a.ok()) << tail;
            ASSERT_FALSE(b.ok()) << tail;
            EXPECT_EQ(a.error().Text(), b.error().Text()) << tail;
            ASSERT_EQ(a.error().problems.size(), b.error().problems.size()) << tail;
            // Positions are compared apart from the message, which carries the line but not the
            // column.
            for (size_t i = 0; i < a.error().problems.size(); ++i) {
                EXPECT_EQ(a.error().problems[i].line, b.error().problems[i].line) << tail;
                EXPECT_EQ(a.error().problems[i].column, b.error().problems[i].column) << tail;
            }
            // The failing part stands at the end of the input, so the load that keeps everything
            // must hold all of it.
            EXPECT_EQ(wholeText.size(), head->size() + tail.size());
            if (head == &prefix) {
                EXPECT_LT(recentText.size(), size_t{1} << 20) << tail;
            }
        }
    }

    // Nothing after the first document is read, however far it starts.
    StringReader two(prefix + "---\n\xff\n");
    std::string text;
    auto jobs = LoadJobFile(two, text, nullptr, yaml::TextKept::Recent);
    ASSERT_TRUE(jobs.ok()) << jobs.error().Text();
    // The fillers plus first. The \xff in the second document would be an error if it were
    // decoded.
    EXPECT_EQ(jobs->size(), fills + 1);
}

// Serves the same byte forever, counting what it served.
class EndlessReader : public Reader {
public:
    explicit EndlessReader(char c) : c_(c) {}
    // Fills the whole buffer and reports neither an end nor an error, so a load ends only when the
    // loader itself stops reading.
    std::pair<size_t, MaybeError> Read(char* buf, size_t n) override {
        std::fill(buf, buf + n, c_);
        served += n;
        return {n, std::nullopt};
    }
    // Bytes handed out so far, so that a test can tell what was read from what was kept in text.
    uint64_t served = 0;

private:
    char c_;
};

TEST(LoadJobFile, EndlessInputIsReadOnlyAsFarAsNeeded) {
    // A NUL is refused at the first byte: only the first piece is read.
    EndlessReader zeros('\0');
    std::string text;
    auto jobs = LoadJobFile(zeros, text);
    ASSERT_FALSE(jobs.ok());
    EXPECT_EQ(jobs.error().Text(), "line 1: control characters are not allowed (#x0)");
    // Input is fetched in pieces, so the test allows up to 1 MiB and not just the one byte that
    // decides.
    EXPECT_LE(zeros.served, 1u << 20);

    // Blank lines never end a document: reading stops at the bound.
    EndlessReader blanks('\n');
    jobs = LoadJobFile(blanks, text);
    ASSERT_FALSE(jobs.ok());
    EXPECT_THAT(jobs.error().Text(), HasSubstr("the job file is larger than 64 MiB"));
    // With everything kept, the text must end exactly at the bound of 64 MiB.
    EXPECT_EQ(text.size(), 64u << 20);

    // The bound counts what was read, not what was kept.
    EndlessReader moreBlanks('\n');
    jobs = LoadJobFile(moreBlanks, text, nullptr, yaml::TextKept::Recent);
    ASSERT_FALSE(jobs.ok());
    EXPECT_THAT(jobs.error().Text(), HasSubstr("the job file is larger than 64 MiB"));
    // Reading may run past the bound by up to 64 KiB (1 << 16), while the text kept from it must
    // stay below 1 MiB.
    EXPECT_LE(moreBlanks.served, (64u << 20) + (1u << 16));
    EXPECT_LT(text.size(), size_t{1} << 20);
}

}  // namespace
}  // namespace tw::model
