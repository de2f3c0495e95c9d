/*
 * Checks the template expansion of job entries and the variables it sees. Most tests build an
 * engine from one fixed environment, expand an entry for a job made on the spot and compare the
 * text or the reported error. The job's variables lie over the engine's, and the template view
 * then forces OS and ARCH, which the plain lookup does not. A failed expansion reports the job and
 * ends the run, whereas an interrupted one throws out of the executor and is handled by RunJob as
 * a failed entry.
 */
#include "engine_fixture.h"
#include "tui/style.h"

namespace tw::engine::testing {

using VM = model::PackedVariableMap;

namespace {
// OS and ARCH hold values that the template view must replace. "Path" is there to show that "PATH"
// is a different name, and N shows that a number from the environment is still a string.
const std::vector<std::string> kEnviron = {
    "SHARED=env", "OS=dos", "ARCH=x86", "Path=C:\\bin", "ProgramFiles(x86)=C:\\Program Files (x86)", "N=3"};

// Records like the "rec" executor; an entry beginning with "halt" ends as
// one whose expansion an interrupt stopped.
class HaltingExecutor : public RecordingExecutor {
public:
    using RecordingExecutor::RecordingExecutor;
    // The base call comes first so that the halted entry is recorded too. Throwing then discards
    // its result, so AllowFail has no say in the outcome.
    MaybeError Execute(model::Job& job, const std::string& entry) override {
        MaybeError err = RecordingExecutor::Execute(job, entry);
        if (entry.rfind("halt", 0) == 0) throw ExpansionInterrupted{};
        return err;
    }
};
}  // namespace

// An unknown variable expands to nothing and compares equal to "". A name that is no identifier,
// such as one with parentheses, is reached through index. iterate includes both ends, so 1 to 3
// gives three numbers, and a start above the end gives none. Splitting at "" cuts between UTF-8
// characters: the bytes a, ff, c3 a9 give three pieces, the invalid byte standing alone and the
// two-byte letter staying whole.
TEST_F(EngineTest, ExpandsEntriesOverTheJobsVariables) {
    struct Case {
        std::string entry;
        VM jobVars;
        std::string want;
    } cases[] = {
        {"echo no actions; \"quoted\" }} {", {}, "echo no actions; \"quoted\" }} {"},
        {"", {}, ""},
        {"[{{ .NOPE }}] {{ if .NOPE }}yes{{ else }}no{{ end }} {{ eq .NOPE \"\" }}", {}, "[] no true"},
        {"{{ .SHARED }}", {}, "env"},
        {"{{ .SHARED }}", {{"SHARED", "job"}}, "job"},
        {"{{ .OS }} {{ .ARCH }}", {{"OS", "linux"}, {"ARCH", "arm64"}}, "windows amd64"},
        {"[{{ .PATH }}] [{{ .Path }}]", {}, "[] [C:\\bin]"},
        {R"x({{ index . "ProgramFiles(x86)" }})x", {}, "C:\\Program Files (x86)"},
        {"{{ range $i := iterate 1 3 }}{{ $i }};{{ end }}", {}, "1;2;3;"},
        {"{{ range iterate 3 1 }}x{{ else }}none{{ end }}", {}, "none"},
        {"{{ iterate 2 2 }} {{ iterate -1 1 }}", {}, "[2] [-1 0 1]"},
        {"{{ iterate 0 (len .LIST) }}", {{"LIST", "abc"}}, "[0 1 2 3]"},
        {R"({{ range split "a,b,,c" "," }}[{{ . }}]{{ end }})", {}, "[a][b][][c]"},
        {R"({{ len (split "" ",") }} {{ split "abc" "" }} {{ len (split "" "") }} {{ split "x--y" "--" }})",
         {},
         "1 [a b c] 0 [x y]"},
        {"{{ range split .BYTES \"\" }}<{{ . }}>{{ end }}", {{"BYTES", "a\xff\xc3\xa9"}}, "<a><\xff><\xc3\xa9>"},
        {R"(docker ps --format "{{ "{{" }}.Names{{ "}}" }}" {{ `{{json .}}` }})",
         {},
         R"(docker ps --format "{{.Names}}" {{json .}})"},
        {"echo start\n{{ if eq .OS \"windows\" }}\necho win\n{{ end }}\necho end",
         {},
         "echo start\n\necho win\n\necho end"},
        {"{{ define \"t\" }}<{{ . }}>{{ end }}{{ template \"t\" .SHARED }}", {}, "<env>"},
        {"{{ printf \"%05d-%s\" 42 .SHARED }}", {}, "00042-env"},
        // As many pieces as split makes.
        {R"({{ len (split .LONG "") }})", {{"LONG", std::string(1'000'000, 'a')}}, "1000000"},
        // Without an action the text is the output, braces and all.
        {"echo } { .SHARED }} $PATH {", {}, "echo } { .SHARED }} $PATH {"},
    };
    // One engine serves all the cases, so a definition or value leaking from one expansion would
    // disturb those after it.
    auto& e = engine(kEnviron);
    for (const auto& c : cases) {
        model::Job j;
        j.Name = "j";
        j.Variables = c.jobVars;
        EXPECT_EQ(e.ExpandVarsWithTemplateEngine(c.entry, j), c.want) << c.entry;
    }
    // Successful expansions print nothing to the console.
    EXPECT_EQ(out.Str(), "");
}

// Messages carry the line within the entry and, for errors during execution, a column as well.
// Ranges are refused by their size, including one that spans all 64-bit integers. The limit for
// split counts pieces, not bytes: 1000000 commas make 1000001 pieces and fail, while 1000000
// letters split at "" make exactly 1000000 and pass.
TEST_F(EngineTest, FailedExpansionReportsAndEndsTheRun) {
    struct Case {
        std::string entry;
        std::string message;
        VM jobVars = {};
    } cases[] = {
        {"echo {{ .Unclosed", "template: template:1: unclosed action"},
        {"a\n{{ if 1 }}", "template: template:2: unexpected EOF"},
        {"{{ nope 1 }}", R"(template: template:1: function "nope" not defined)"},
        {"{{ iterate 1 .N }}",
         R"(template: template:1:13: executing "template" at <.N>: wrong type for value; expected int; got string)"},
        {"x\n  {{ .SHARED.Y }}",
         R"(template: template:2:12: executing "template" at <.SHARED.Y>: can't evaluate field Y in type string)"},
        {"{{ iterate 0 100000000 }}",
         R"(template: template:1:3: executing "template" at <iterate 0 100000000>: error calling iterate: )"
         "range from 0 to 100000000 is too large (more than 10000000 integers)"},
        {"{{ iterate -9223372036854775808 9223372036854775807 }}",
         R"(template: template:1:3: executing "template" at <iterate -9223372036854775808 9223372036854775807>: )"
         "error calling iterate: range from -9223372036854775808 to 9223372036854775807 is too large (more than "
         "10000000 integers)"},
        {"{{ split 1 \",\" }}", R"(template: template:1:9: executing "template" at <1>: expected string; found 1)"},
        // split's pieces are bounded, in number and so in memory.
        {R"({{ split .LONG "" }})",
         R"(template: template:1:3: executing "template" at <split .LONG "">: error calling split: )"
         "splitting 1000001 bytes makes more than 1000000 pieces",
         {{"LONG", std::string(1'000'001, 'a')}}},
        {R"(x{{ len (split .LONG ",") }})",
         R"(template: template:1:9: executing "template" at <split .LONG ",">: error calling split: )"
         "splitting 1000000 bytes makes more than 1000000 pieces",
         {{"LONG", std::string(1'000'000, ',')}}},
    };
    auto& e = engine(kEnviron);
    for (const auto& c : cases) {
        // The output is compared whole, so the previous case's report has to go first.
        out.clear();
        model::Job j;
        if (!c.jobVars.empty()) j.Variables = c.jobVars;
        // The marker survives only if the call leaves by the exit request instead of returning
        // some partial text.
        std::string result = "untouched";
        int status = exitStatusOf([&] { result = e.ExpandVarsWithTemplateEngine(c.entry, j); });
        EXPECT_EQ(status, 1) << c.entry;
        EXPECT_EQ(result, "untouched");
        // A job made in code has no place in a file; the report still names it.
        EXPECT_EQ(out.Str(), tui::Red("job \"\": " + c.message) + "\n");
    }
}

// Neither a template defined in one entry nor a variable set in it is known to the next, so both
// later uses end the run.
TEST_F(EngineTest, EachExpansionStartsAfresh) {
    auto& e = engine(kEnviron);
    model::Job j;
    j.Variables = VM{{"ITEM", "job"}};
    EXPECT_EQ(e.ExpandVarsWithTemplateEngine(R"({{ define "x" }}X{{ end }}{{ $v := 1 }})", j), "");
    EXPECT_EQ(exitStatusOf([&] { e.ExpandVarsWithTemplateEngine(R"({{ template "x" }})", j); }), 1);
    EXPECT_EQ(exitStatusOf([&] { e.ExpandVarsWithTemplateEngine("{{ $v }}", j); }), 1);

    // What a foreach entry writes into the engine is seen by the next
    // expansion, unless the job has a variable of that name.
    e.Variables["LOOP"] = "first";
    // The job has its own ITEM, so this value stays hidden, while LOOP comes through from the
    // engine.
    e.Variables["ITEM"] = "engine";
    EXPECT_EQ(e.ExpandVarsWithTemplateEngine("{{ .LOOP }} {{ .ITEM }}", j), "first job");
    e.Variables["LOOP"] = "second";
    EXPECT_EQ(e.ExpandVarsWithTemplateEngine("{{ .LOOP }}", j), "second");
}

// STOP is recognised in the raw entry only; an entry that expands to STOP is a command.
TEST_F(EngineTest, EntryExpandingToStopIsACommand) {
    auto& j = addJob("j");
    j.Script = L({R"({{ "STOP" }})", "after"});
    auto& e = engine();
    EXPECT_EQ(exitStatusOf([&] { e.RunJob("j"); }), -1);
    // The executor is handed the entry unexpanded, and "after" still runs, so the engine did not
    // take the first entry for the STOP command.
    EXPECT_THAT(rec.runs, ::testing::ElementsAre(R"(j:{{ "STOP" }})", "j:after"));
    EXPECT_EQ(e.ExpandVarsWithTemplateEngine(R"({{ "STOP" }})", j), "STOP");
}

// Compares the two ways of reading variables. The aggregated view puts "windows" and "amd64" over
// even the job's own OS; the lookup function returns the job's value first, then the engine's,
// then an empty string.
TEST_F(EngineTest, VariableViewAndLookup) {
    auto& e = engine(kEnviron, {{"EXTRA", "e-flag"}});
    model::Job j;
    j.Variables = VM{{"SHARED", "job"}, {"OS", "job-os"}};
    model::VariableMap view = e.aggregateEnvVars(j);
    EXPECT_EQ(view["SHARED"], "job");
    EXPECT_EQ(view["EXTRA"], "e-flag");
    EXPECT_EQ(view["OS"], "windows");
    EXPECT_EQ(view["ARCH"], "amd64");
    EXPECT_EQ(view["Path"], "C:\\bin");
    // The view keeps names as they were given, so "Path" does not also appear as "PATH".
    EXPECT_EQ(view.count("PATH"), 0u);
    EXPECT_EQ(e.Variables.at("OS"), "dos");  // the engine's own variables are untouched

    auto lookup = e.LookupVarFunc(j);
    EXPECT_EQ(lookup("SHARED"), "job");
    EXPECT_EQ(lookup("EXTRA"), "e-flag");
    EXPECT_EQ(lookup("OS"), "job-os");  // no forced OS and ARCH here
    EXPECT_EQ(lookup("ARCH"), "x86");
    EXPECT_EQ(lookup("NOPE"), "");

    // A job without any variable map must also work; the lookup then goes straight to the engine's
    // variables.
    model::Job noVars;
    EXPECT_EQ(e.LookupVarFunc(noVars)("SHARED"), "env");
}

// An expansion that an interrupt stopped fails its entry as an interrupted
// program does, even one that may fail: the rest is skipped, the failure
// path runs and the run fails.
TEST_F(EngineTest, AnInterruptedExpansionFailsTheEntry) {
    // The factory has to be in the table before engine() is called, because that is when the table
    // is handed over.
    executors["halt"] = [this](Engine&) { return std::make_unique<HaltingExecutor>(rec); };
    auto& j = addJob("j");
    j.Shell->Type = "halt";
    // With AllowFail an ordinary failure would let "after" run; the interruption must not be
    // forgiven in that way.
    j.AllowFail = true;
    j.Script = L({"first", "halt here", "after"});
    j.ScriptPost = L({"post"});
    j.ScriptFinalize = L({"cleanup"});
    j.JobsFinalize = L({"fin"});
    addJob("fin").Script = L({"fin entry"});
    auto& e = engine();
    EXPECT_EQ(exitStatusOf([&] { e.RunJob("j"); }), 1);
    // "after" and the post script are missing, while the finalize script and the finalize job both
    // ran before the exit.
    EXPECT_THAT(rec.runs, ::testing::ElementsAre("j:first", "j:halt here", "j:cleanup", "fin:fin entry"));
    EXPECT_THAT(out.Str(), ::testing::HasSubstr(tui::Red("Job j interrupted") + "\n"));
}

}  // namespace tw::engine::testing
