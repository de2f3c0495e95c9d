/*
 * Checks how a job's conditions decide whether it runs and with what content. The engine tests
 * register jobs in the fixture, run one by name, then compare the recorded script runs and the
 * printed output. Together they fix an order: conditionals are applied first, the job's own
 * condition is judged on the result, and only then do its jobs:pre and script run. The last two
 * tests call Overwrite directly, to pin which fields replace, which stay, and what a refusal
 * leaves behind.
 */
#include "engine_fixture.h"
#include "tui/style.h"

namespace tw::engine::testing {

using ::testing::ElementsAre;
using VM = model::PackedVariableMap;

TEST_F(EngineTest, IfConditionTable) {
    // Maps in a list are alternatives, while the entries inside one map must all hold. Case 4
    // fails although OS matches, because "Release" differs from "release" in case and FORCE is
    // unset. No list means run, an empty list means skip, and an empty map matches at once.
    // Wanting an empty value also matches an unset variable. The OS and ARCH rows show that a job
    // cannot redefine those two, whereas ENVV shows a job variable winning over the environment.
    struct Case {
        std::optional<std::vector<VM>> cond;
        VM jobVars;
        bool want;
    } cases[] = {
        {std::nullopt, {}, true},
        {std::vector<VM>{}, {}, false},
        {std::vector<VM>{{}}, {}, true},
        {std::vector<VM>{{{"OS", "windows"}, {"MODE", "release"}}, {{"FORCE", "yes"}}}, {{"MODE", "release"}}, true},
        {std::vector<VM>{{{"OS", "windows"}, {"MODE", "release"}}, {{"FORCE", "yes"}}}, {{"MODE", "Release"}}, false},
        {std::vector<VM>{{{"OS", "windows"}, {"MODE", "release"}}, {{"FORCE", "yes"}}}, {{"FORCE", "yes"}}, true},
        {std::vector<VM>{{{"OS", "linux"}}}, {{"OS", "linux"}}, false},
        {std::vector<VM>{{{"ARCH", "amd64"}}}, {{"ARCH", "arm"}}, true},
        {std::vector<VM>{{{"DEPLOY", ""}}}, {}, true},
        {std::vector<VM>{{{"DEPLOY", ""}}}, {{"DEPLOY", ""}}, true},
        {std::vector<VM>{{{"ENVV", "job"}}}, {{"ENVV", "job"}}, true},
        {std::vector<VM>{{{"ENVV", "env"}}}, {{"ENVV", "job"}}, false},
    };
    auto& e = engine({"ENVV=env"});
    for (size_t i = 0; i < std::size(cases); ++i) {
        model::Job j;
        j.If = cases[i].cond;
        j.Variables = cases[i].jobVars;
        EXPECT_EQ(e.evaluateIfCondition(j), cases[i].want) << "case " << i;
    }
}

TEST_F(EngineTest, SkippedJobRunsNothing) {
    auto& j = addJob("j");
    j.If = std::vector<VM>{};
    // The skip has to be decided before this list is walked, or "pre" would leave a run in the
    // record.
    j.JobsPre = L({"pre"});
    j.Script = L({"s"});
    addJob("pre").Script = L({"p"});
    engine().RunJob("j");
    EXPECT_TRUE(rec.runs.empty());
    EXPECT_EQ(out.Str(), "Job j skipped, no condition matched\n");
}

static std::shared_ptr<model::Conditional> cond(std::optional<std::vector<VM>> when, std::shared_ptr<model::Job> ow) {
    auto c = std::make_shared<model::Conditional>();
    c->If = std::move(when);
    c->Overwrite = std::move(ow);
    return c;
}

static std::shared_ptr<model::Job> scriptOverwrite(const std::string& entry) {
    auto o = std::make_shared<model::Job>();
    o->Script = L({entry});
    return o;
}

TEST_F(EngineTest, FirstMatchingConditionalWinsAndEndsEvaluation) {
    auto& j = addJob("j");
    j.Script = L({"orig"});
    // The fourth entry is the first to match: the job does not set M, but the second alternative
    // holds. The fifth would match too, so a lone "j:first" shows that evaluation stopped.
    j.Conditional = std::vector<std::shared_ptr<model::Conditional>>{
        nullptr,                                               // null entry: never matches
        cond(std::nullopt, scriptOverwrite("no-if")),          // absent if: never matches
        cond(std::vector<VM>{}, scriptOverwrite("empty-if")),  // empty if: never matches
        cond(std::vector<VM>{{{"M", "x"}}, {{}}}, scriptOverwrite("first")),
        cond(std::vector<VM>{{}}, scriptOverwrite("second")),
    };
    engine().RunJob("j");
    EXPECT_THAT(rec.runs, ElementsAre("j:first"));
}

TEST_F(EngineTest, MatchWithoutOverwriteStillEndsEvaluation) {
    auto& j = addJob("j");
    j.Script = L({"orig"});
    // Falling through to the second entry would give "j:second".
    j.Conditional = std::vector<std::shared_ptr<model::Conditional>>{
        cond(std::vector<VM>{{}}, nullptr),
        cond(std::vector<VM>{{}}, scriptOverwrite("second")),
    };
    engine().RunJob("j");
    EXPECT_THAT(rec.runs, ElementsAre("j:orig"));
}

TEST_F(EngineTest, OverwriteReplacingIfDecidesTheSameRun) {
    auto& j = addJob("j");
    j.Script = L({"s"});
    auto o = std::make_shared<model::Job>();
    // The job has no condition of its own, so only this overwritten one can skip it.
    o->If = std::vector<VM>{};
    j.Conditional = std::vector<std::shared_ptr<model::Conditional>>{cond(std::vector<VM>{{}}, o)};
    engine().RunJob("j");
    EXPECT_TRUE(rec.runs.empty());
    EXPECT_TRUE(jobs["j"].If.has_value());  // stays overwritten
}

TEST_F(EngineTest, RefusedOverwriteStopsTheRun) {
    auto& j = addJob("j");
    j.Script = L({"s"});
    auto o = std::make_shared<model::Job>();
    // An empty map is refused too: what counts is that the field is present.
    o->Arguments = model::ArgumentMap{};
    j.Conditional = std::vector<std::shared_ptr<model::Conditional>>{cond(std::vector<VM>{{}}, o)};
    EXPECT_EQ(exitStatusOf([&] { engine().RunJob("j"); }), 1);
    EXPECT_TRUE(rec.runs.empty());
    EXPECT_EQ(out.Str(), tui::Red("Job j cannot be overwritten: cannot overwrite job arguments") + "\n");
}

TEST(Overwrite, CopyRules) {
    model::Job job;
    job.AllowFail = true;
    job.WorkDir = "w";
    job.Variables = VM{{"A", "1"}};
    job.Script = L({"old"});
    job.ScriptPost = L({"keep"});
    job.Shell = model::Shell{};
    job.Shell->Type = "docker";
    job.Shell->Image = "img";

    model::Job o;
    // False counts as not given, so the job's true survives, while an empty map or list that is
    // present does replace.
    o.AllowFail = false;
    o.Variables = VM{};
    o.Script = model::StringList{};
    // A shell is replaced whole, not merged: "img" is lost, and the boot command is then filled in
    // from the type.
    o.Shell = model::Shell{};
    o.Shell->Type = "bash";
    EXPECT_FALSE(job.Overwrite(o, {}));
    EXPECT_TRUE(job.AllowFail);
    EXPECT_EQ(job.WorkDir, "w");
    EXPECT_TRUE(job.Variables->empty());
    EXPECT_TRUE(job.Script->empty());
    EXPECT_THAT(*job.ScriptPost, ElementsAre("keep"));
    EXPECT_EQ(job.Shell->Image, "");
    EXPECT_THAT(*job.Shell->BootCommand, ElementsAre("wsl", "--exec", "bash", "-c"));
    // The record itself stays as written, for a later application.
    EXPECT_FALSE(o.Shell->BootCommand.has_value());
}

TEST(Overwrite, RefusalsAndTheirPoints) {
    model::Job job;
    job.Script = L({"old"});
    model::Job named;
    named.Name = "x";
    named.Script = L({"new"});
    // Stops the test on failure, since the next line dereferences the returned error.
    ASSERT_TRUE(job.Overwrite(named, {}));
    EXPECT_EQ(job.Overwrite(named, {})->Text(), "cannot overwrite job name");
    EXPECT_THAT(*job.Script, ElementsAre("old"));

    model::Job withCond;
    withCond.Conditional = std::vector<std::shared_ptr<model::Conditional>>{};
    withCond.Script = L({"new"});
    EXPECT_EQ(job.Overwrite(withCond, {})->Text(), "cannot overwrite job conditional");
    EXPECT_THAT(*job.Script, ElementsAre("old"));

    // Arguments are refused later than name or conditional: script and shell have already been
    // copied by then.
    model::Job withArgs;
    withArgs.Arguments = model::ArgumentMap{};
    withArgs.Script = L({"new"});
    withArgs.Shell = model::Shell{};
    withArgs.Shell->Type = "bash";
    EXPECT_EQ(job.Overwrite(withArgs, {})->Text(), "cannot overwrite job arguments");
    EXPECT_THAT(*job.Script, ElementsAre("new"));
    EXPECT_FALSE(job.Shell->BootCommand.has_value());  // not completed after the refusal
}

}  // namespace tw::engine::testing
