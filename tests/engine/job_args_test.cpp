/*
 * Checks how CollectArgs fills a job's arguments before a run: from variables already known, from
 * typed answers or from defaults. Each test defines jobs with arguments, loads the input reader,
 * calls CollectArgs and then reads the prompt bytes and the variables stored back into the job
 * map. A refused answer ends the run with status 1.
 */
#include "engine_fixture.h"

namespace tw::engine::testing {

namespace {
// Without an allowed list every answer is accepted; with an empty list none is, so nullopt and an
// empty list are not interchangeable.
std::shared_ptr<model::ArgumentDefinition> arg(std::string desc, std::string def,
                                               std::optional<model::StringList> allowed) {
    auto a = std::make_shared<model::ArgumentDefinition>();
    a->Description = std::move(desc);
    a->Default = std::move(def);
    a->Allowed = std::move(allowed);
    return a;
}
}  // namespace

class ArgsTest : public EngineTest {
protected:
    // The console was built over this reader and sees the new text, so this also works after the
    // engine has been made.
    void answer(std::string text) { in = StringReader(std::move(text)); }
};

// An empty line and the end of input both choose the default, and a carriage return before the
// newline is dropped. Otherwise the answer must match exactly: a capital letter or a leading space
// is refused.
TEST_F(ArgsTest, PromptBytesAndAnswers) {
    struct Case {
        std::string input;
        int status;
        std::string stored;
    } cases[] = {{"\n", -1, "debug"},  {"release\n", -1, "release"}, {"", -1, "debug"}, {"release\r\n", -1, "release"},
                 {"Release\n", 1, ""}, {" release\n", 1, ""}};
    for (const auto& c : cases) {
        // The collected value is stored in the job, so a job left from the previous case would
        // already have TARGET and would not prompt.
        jobs.clear();
        out.clear();
        addJob("build").Arguments = model::ArgumentMap{{"TARGET", arg("Target", "debug", L({"debug", "release"}))}};
        answer(c.input);
        int status = exitStatusOf([&] { engine().CollectArgs("build"); });
        EXPECT_EQ(status, c.status) << c.input;
        std::string prompt =
            "\x1b[32m\x1b[1m[build]\x1b[0m\x1b[0m \x1b[37mTARGET\x1b[0m (Target) [\x1b[93mdebug\x1b[0m] "
            "{\x1b[3mdebug\x1b[0m, release}: ";
        if (c.status == 1) {
            // Cuts off the newline, since the message quotes the answer without its line end.
            std::string v = c.input.substr(0, c.input.size() - 1);
            EXPECT_EQ(out.Str(), prompt + "\x1b[31mValue " + v + " not allowed\n\x1b[0m");
        } else {
            EXPECT_EQ(out.Str(), prompt);
            EXPECT_EQ(jobs["build"].Variables->at("TARGET"), c.stored);
        }
    }
}

// The prompt leaves out the braces when there is no allowed list and prints "{}" for an empty one.
// The default is highlighted wherever its text occurs, so with default "a" the allowed value "ab"
// shows its first letter in italics too.
TEST_F(ArgsTest, ShortFormEmptyAllowedAndDefaultInsideOtherValue) {
    addJob("a").Arguments = model::ArgumentMap{{"N", arg("", "", std::nullopt)}};
    addJob("b").Arguments = model::ArgumentMap{{"M", arg("d", "", model::StringList{})}};
    addJob("c").Arguments = model::ArgumentMap{{"K", arg("d", "a", L({"a", "ab"}))}};
    // The two calls share this input: job a takes the empty line, job b reads "x" and is refused.
    answer("\nx\n");
    auto& e = engine();
    e.CollectArgs("a");
    EXPECT_EQ(out.Str(), "\x1b[32m\x1b[1m[a]\x1b[0m\x1b[0m \x1b[37mN\x1b[0m () [\x1b[93m\x1b[0m]: ");
    EXPECT_EQ(jobs["a"].Variables->at("N"), "");
    out.clear();
    EXPECT_EQ(exitStatusOf([&] { e.CollectArgs("b"); }), 1);
    EXPECT_NE(out.Str().find("[\x1b[93m\x1b[0m] {}: "), std::string::npos);
    out.clear();
    answer("");
    e.CollectArgs("c");
    EXPECT_NE(out.Str().find("{\x1b[3ma\x1b[0m, \x1b[3ma\x1b[0mb}: "), std::string::npos);
}

// A and B already have values, so neither is prompted for or checked against its list. "Target"
// does not match TARGET because of its case, so that one is prompted for, and the empty input
// gives its default.
TEST_F(ArgsTest, VariablesAndEnvironmentSupplyWithoutPrompt) {
    auto& j = addJob("j");
    j.Variables = model::PackedVariableMap{{"A", "fromjob"}};
    j.Arguments = model::ArgumentMap{
        {"A", arg("", "", L({"x"}))}, {"B", arg("", "", L({"x"}))}, {"TARGET", arg("", "dflt", std::nullopt)}};
    engine({"B=env", "Target=nope"}).CollectArgs("j");
    EXPECT_EQ(j.Variables->at("A"), "fromjob");
    EXPECT_EQ(j.Variables->at("B"), "env");  // not tested against allowed values
    EXPECT_EQ(j.Variables->at("TARGET"), "dflt");
    EXPECT_NE(out.Str().find("TARGET"), std::string::npos);
}

// The three answers show the walk: the job's own arguments first, then its pre jobs, then its post
// jobs, all read from one reader. Finalize jobs are not visited, so D gets no variables.
TEST_F(ArgsTest, OrderOwnThenPreThenPostAndSharedReader) {
    auto& a = addJob("A");
    a.JobsPre = L({"B"});
    a.JobsPost = L({"C"});
    a.JobsFinalize = L({"D"});
    a.Arguments = model::ArgumentMap{{"X", arg("", "", std::nullopt)}};
    addJob("B").Arguments = model::ArgumentMap{{"Y", arg("", "", std::nullopt)}};
    addJob("C").Arguments = model::ArgumentMap{{"Z", arg("", "", std::nullopt)}};
    addJob("D").Arguments = model::ArgumentMap{{"W", arg("", "", std::nullopt)}};
    answer("1\n2\n3\n");
    engine().CollectArgs("A");
    EXPECT_EQ(jobs["A"].Variables->at("X"), "1");
    EXPECT_EQ(jobs["B"].Variables->at("Y"), "2");
    EXPECT_EQ(jobs["C"].Variables->at("Z"), "3");
    EXPECT_FALSE(jobs["D"].Variables.has_value());
}

// No exit is requested for an unknown job; an exit thrown here would fail the test.
TEST_F(ArgsTest, MissingJobIsReportedAndRunGoesOn) {
    engine().CollectArgs("ghost");
    EXPECT_EQ(out.Str(), "Job ghost not found\n");
}

}  // namespace tw::engine::testing
