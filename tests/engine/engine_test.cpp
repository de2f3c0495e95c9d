/*
 * Drives small job graphs through an engine whose executor only records what it is given, then
 * checks the recorded order, the printed bytes and the requested exit status. Each engine test
 * fills the job map, builds the engine and runs a job by name. An ending of the run shows up as a
 * thrown exit request, so a test that calls RunJob bare also checks that the run goes on. The last
 * two tests need no engine: they cover the one-line summary of an entry and the newline correction
 * of job output.
 */
#include "engine_fixture.h"
#include "tui/style.h"

namespace tw::engine::testing {

using ::testing::ElementsAre;

// The value keeps its later equals signs, so "A=b=c" gives A the value "b=c". "=C:=C:\work" and
// "=D:=D:\x" both split into an empty name, and as with DUP the later one wins, leaving "D:=D:\x"
// under "".
TEST_F(EngineTest, NewSplitsEnvironmentAtFirstEqualsAndLaysAdditionalOver) {
    auto& e =
        engine({"A=b=c", "=C:=C:\\work", "=D:=D:\\x", "DUP=1", "DUP=2", "KEEP=k"}, {{"KEEP", "over"}, {"NEW", "n"}});
    EXPECT_EQ(e.Variables.at("A"), "b=c");
    EXPECT_EQ(e.Variables.at(""), "D:=D:\\x");
    EXPECT_EQ(e.Variables.at("DUP"), "2");
    EXPECT_EQ(e.Variables.at("KEEP"), "over");
    EXPECT_EQ(e.Variables.at("NEW"), "n");
}

TEST_F(EngineTest, EachRegisteredNameGetsItsOwnExecutor) {
    // Copying the factory puts it under a second name. The engine calls it once per name, so the
    // two executors are distinct objects.
    executors["rec2"] = executors.at("rec");
    auto& e = engine();
    ASSERT_EQ(e.shellMap.size(), 2u);
    EXPECT_NE(e.shellMap.at("rec").get(), e.shellMap.at("rec2").get());
}

// The job's own finalize script comes before its post jobs; only the finalize jobs run after
// those.
TEST_F(EngineTest, StagesRunInOrder) {
    auto& j = addJob("main");
    j.JobsPre = L({"pre"});
    j.ScriptPre = L({"sp"});
    j.Script = L({"s1", "s2"});
    j.ScriptPost = L({"spost"});
    j.ScriptFinalize = L({"sf"});
    j.JobsPost = L({"post"});
    j.JobsFinalize = L({"fin"});
    addJob("pre").Script = L({"p"});
    addJob("post").Script = L({"q"});
    addJob("fin").Script = L({"f"});
    engine().RunJob("main");
    EXPECT_THAT(rec.runs,
                ElementsAre("pre:p", "main:sp", "main:s1", "main:s2", "main:spost", "main:sf", "post:q", "fin:f"));
}

TEST_F(EngineTest, SummaryLineBytes) {
    addJob("build").Script = L({"echo hi"});
    engine().RunJob("build");
    // The last colour pair encloses nothing here; for a job with a foreach list the same place
    // holds "via foreach".
    EXPECT_EQ(out.Str(), std::string("\x1b[32m\x1b[1m[build] \x1b[0m\x1b[0m(echo hi) \x1b[34m\x1b[0m\n"));
}

TEST_F(EngineTest, ForeachPresenceAndVariables) {
    auto& a = addJob("a");
    // A foreach list that is present but empty means no rounds at all, not one plain run.
    a.Foreach = std::vector<model::PackedVariableMap>{};
    a.Script = L({"never"});
    auto& b = addJob("b");
    b.Foreach = std::vector<model::PackedVariableMap>{{{"X", "1"}}, {{"X", "2"}}};
    b.Script = L({"s1", "s2", "s3"});
    auto& e = engine();
    e.RunJob("a");
    EXPECT_TRUE(rec.runs.empty());
    e.RunJob("b");
    // Two variable maps times three entries make six runs. The loop variable stays in the engine
    // afterwards with the value of the last round.
    EXPECT_EQ(rec.runs.size(), 6u);
    EXPECT_EQ(e.Variables.at("X"), "2");
    EXPECT_NE(out.Str().find("(s3) \x1b[34mvia foreach\x1b[0m\n"), std::string::npos);
}

// The failing first stage skips the main script and the post jobs, yet both finalize stages still
// run. A finalize job that does not exist is reported and does not keep the next one from running;
// the exit comes last.
TEST_F(EngineTest, FailurePathRunsFinalizePartsAndEnds) {
    auto& j = addJob("j");
    j.ScriptPre = L({"fail pre"});
    j.Script = L({"main"});
    j.ScriptFinalize = L({"fin1", "fin2"});
    j.JobsPost = L({"post"});
    j.JobsFinalize = L({"missing", "fj"});
    addJob("post").Script = L({"p"});
    addJob("fj").Script = L({"f"});
    int status = exitStatusOf([&] { engine().RunJob("j"); });
    EXPECT_EQ(status, 1);
    EXPECT_THAT(rec.runs, ElementsAre("j:fail pre", "j:fin1", "j:fin2", "fj:f"));
    EXPECT_NE(out.Str().find("Job missing not found\n"), std::string::npos);
}

// Here the finalize script fails after a successful main script: "after" is dropped, but the post
// job runs and no exit is requested.
TEST_F(EngineTest, FinalizeErrorOnNormalPathSkipsRestOfStageOnly) {
    auto& j = addJob("j");
    j.Script = L({"s"});
    j.ScriptFinalize = L({"fail f", "after"});
    j.JobsPost = L({"post"});
    addJob("post").Script = L({"p"});
    engine().RunJob("j");
    EXPECT_THAT(rec.runs, ElementsAre("j:s", "j:fail f", "post:p"));
}

// The recording executor itself returns no error when AllowFail is set, so the engine sees a
// success and takes the next entry.
TEST_F(EngineTest, AllowFailGoesOn) {
    auto& j = addJob("j");
    j.AllowFail = true;
    j.Script = L({"fail 1", "next"});
    engine().RunJob("j");
    EXPECT_THAT(rec.runs, ElementsAre("j:fail 1", "j:next"));
}

// Unlike a failed entry, STOP skips the finalize script and the finalize jobs too, and it never
// reaches the executor.
TEST_F(EngineTest, StopEndsAtOnceWithoutFinalize) {
    auto& j = addJob("j");
    j.Script = L({"a", "STOP", "b"});
    j.ScriptFinalize = L({"f"});
    j.JobsFinalize = L({"fj"});
    addJob("fj").Script = L({"x"});
    EXPECT_EQ(exitStatusOf([&] { engine().RunJob("j"); }), 1);
    EXPECT_THAT(rec.runs, ElementsAre("j:a"));
    EXPECT_NE(out.Str().find("Job j failed, due to STOP command\n"), std::string::npos);
}

TEST_F(EngineTest, StopNeedsExactWord) {
    addJob("j").Script = L({"STOP ", "stop"});
    engine().RunJob("j");
    EXPECT_THAT(rec.runs, ElementsAre("j:STOP ", "j:stop"));
}

TEST_F(EngineTest, UnknownShellTypeEndsRun) {
    auto& j = addJob("j");
    // The executor table holds only "rec", so no executor matches this type and not even the
    // finalize script can run.
    j.Shell->Type = "Bash";
    j.Script = L({"x"});
    j.ScriptFinalize = L({"f"});
    EXPECT_EQ(exitStatusOf([&] { engine().RunJob("j"); }), 1);
    EXPECT_TRUE(rec.runs.empty());
    EXPECT_NE(out.Str().find("Shell type Bash not supported\n"), std::string::npos);
}

TEST_F(EngineTest, NotFoundJobLetsRunGoOn) {
    engine().RunJob("nope");
    EXPECT_EQ(out.Str(), "Job nope not found\n");
}

// Job a still counts as running while its finalize jobs run, so b asking for a again closes the
// cycle.
TEST_F(EngineTest, CycleThroughFinalizeJobsIsRefused) {
    auto& a = addJob("a");
    a.Script = L({"s"});
    a.JobsFinalize = L({"b"});
    auto& b = addJob("b");
    b.JobsFinalize = L({"a"});
    EXPECT_EQ(exitStatusOf([&] { engine().RunJob("a"); }), 1);
    EXPECT_NE(out.Str().find(tui::Red("Job a is already running; refusing to start it again (cycle)")),
              std::string::npos);
}

// Only a job that has not yet ended is refused; one that has ended may be started again.
TEST_F(EngineTest, SameJobTwiceInSequenceIsFine) {
    auto& a = addJob("a");
    a.Script = L({"s"});
    addJob("top").JobsPost = L({"a", "a"});
    engine().RunJob("top");
    EXPECT_THAT(rec.runs, ElementsAre("a:s", "a:s"));
}

// Lines and semicolons at the ends are trimmed, while empty lines in the middle keep their
// separators. An entry of 81 bytes stays whole; one of 100 keeps its first 50 and last 20 around
// an 11-byte filler, which makes 81.
TEST(Summary, Table) {
    struct Case {
        std::string entry, want;
    } cases[] = {
        {"echo hi", "echo hi"},
        {"echo a\n  echo b  \n", "echo a; echo b"},
        {"  ; x ;  ", "x"},
        {"", ""},
        {"a\n\n\nb", "a; ; ; b"},
        {std::string(81, 'x'), std::string(81, 'x')},
        {std::string(50, 'a') + std::string(30, 'b') + std::string(20, 'c'),
         std::string(50, 'a') + " . . . . . " + std::string(20, 'c')},
    };
    for (const auto& c : cases) EXPECT_EQ(SummarizeEntry(c.entry), c.want) << c.entry;
    EXPECT_EQ(SummarizeEntry(std::string(100, 'z')).size(), 81u);
}

// Write reports the 3 bytes it was handed, not the 4 it passed on, so a caller does not take the
// added carriage return for a miscount. A carriage return already present is not recognised:
// "\r\n" becomes "\r\r\n". Shell types other than bash get their bytes unchanged.
TEST(Corrector, BashGetsCrLfAndCountsBytesReceived) {
    model::Job bash, other;
    bash.Shell = model::Shell{};
    bash.Shell->Type = "bash";
    other.Shell = model::Shell{};
    other.Shell->Type = "custom";
    StringWriter w1, w2;
    jobOutputCorrector c1(bash, w1), c2(other, w2);
    auto [n, e] = c1.Write("a\nb");
    EXPECT_EQ(n, 3u);
    EXPECT_FALSE(e);
    c1.Write("x\r\n\n");
    EXPECT_EQ(w1.Str(), "a\r\nbx\r\r\n\r\n");
    c2.Write("a\nb");
    EXPECT_EQ(w2.Str(), "a\nb");
}

}  // namespace tw::engine::testing
