/*
 * Checks the text and the verdict of buildExecutionPlan, and its helpers genJobRuns and indent. A
 * test adds jobs to the fixture's map, then Plan builds an engine from it and returns the plan
 * with a flag that is false once any job is missing or circular. One test holds the colour codes
 * byte for byte; the table of trees compares text that plain has stripped of colours.
 */
#include "cli/execution_plan.h"

#include <gtest/gtest.h>

#include <regex>

namespace tw::cli {
namespace {

using model::StringList;

class PlanTest : public ::testing::Test {
public:
    // An absent list and an empty one stay distinct: nullopt leaves the field unset, StringList{}
    // sets it to a list of no entries. The returned reference lets a test fill in further fields.
    model::Job& AddJob(const std::string& name, std::optional<StringList> pre = std::nullopt,
                       std::optional<StringList> post = std::nullopt) {
        model::Job& j = jobs[name];
        j.Name = name;
        j.JobsPre = std::move(pre);
        j.JobsPost = std::move(post);
        return j;
    }

    std::pair<std::string, bool> Plan(const std::vector<std::string>& requested) {
        // Built here and not with the fixture, so that the engine gets the jobs added so far; a
        // second call replaces the first engine.
        eng = engine::Engine::New(jobs, {}, {}, console);
        return buildExecutionPlan(*eng, requested);
    }

    model::JobMap jobs;
    // These stand before console because its initialiser uses them, and members are built in order
    // of declaration.
    StringWriter out, err;
    StringReader in;
    Console console{out, err, in};
    // Declared last, so it is destroyed first, before the console and the job map it was built
    // from.
    std::unique_ptr<engine::Engine> eng;
};

// Sixty characters of three UTF-8 bytes each and a line feed: 60 * 3 + 1 = 181 bytes.
std::string separator() {
    std::string s;
    for (int i = 0; i < 60; ++i) s += "─";
    return s + "\n";
}

// The plan without colours, each separator line shown as "SEP".
std::string plain(const std::string& text) {
    std::string s = std::regex_replace(text, std::regex("\x1b\\[[0-9]+m"), "");
    // Each pass replaces the first separator left. "SEP\n" cannot match again, so the loop ends.
    for (size_t at; (at = s.find(separator())) != std::string::npos;) s.replace(at, separator().size(), "SEP\n");
    return s;
}

TEST_F(PlanTest, WorkedExampleByteForByte) {
    AddJob("build", StringList{"setup"}, StringList{"notify"}).Script = StringList{"one", "two"};
    AddJob("setup").Script = StringList{"s"};
    model::Job& notify = AddJob("notify");
    notify.ScriptPre = StringList{"p"};
    notify.Script = StringList{"s"};

    auto [text, ok] = Plan({"build"});
    // Bold and italic are wrapped around green, and each style closes with its own reset, hence
    // the pairs of resets.
    const std::string via = std::string("\x1b[32m") + " via " + "\x1b[0m" + "\x1b[1m" + "\x1b[32m" + "build" +
                            "\x1b[0m" + "\x1b[0m" + "\x1b[32m" + "/jobs:" + "\x1b[0m" + "\x1b[3m" + "\x1b[32m";
    const std::string want = separator() + "  - setup" + via + "pre" + "\x1b[0m\x1b[0m" +
                             "\x1b[34m with script(1)\x1b[0m\n" + "- build\x1b[34m with script(2)\x1b[0m\n" +
                             "  - notify" + via + "post" + "\x1b[0m\x1b[0m" +
                             "\x1b[34m with pre(1), script(1)\x1b[0m\n" + separator();
    EXPECT_EQ(text, want);
    EXPECT_TRUE(ok);
    EXPECT_EQ(separator().size(), 181u);
}

TEST_F(PlanTest, MissingRequestedJobIsRedAndInvalid) {
    auto [text, ok] = Plan({"nope"});
    EXPECT_EQ(text, separator() + "- nope\x1b[31m (err not found)\x1b[0m\n" + separator());
    EXPECT_FALSE(ok);
}

// A name met again within the tree of one requested job is marked circular, be it a true cycle, a
// shared dependency or a repeat in one list. The record starts anew with the next requested job.
TEST_F(PlanTest, Trees) {
    struct Case {
        const char* name;
        std::function<void(PlanTest&)> setup;
        std::vector<std::string> requested;
        const char* want;
        bool ok;
    } cases[] = {
        {"self reference",
         [](PlanTest& t) { t.AddJob("a", StringList{"a"}); },
         {"a"},
         "SEP\n  - a via a/jobs:pre (err circular)\n- a\nSEP\n",
         false},
        {"two-job cycle",
         [](PlanTest& t) {
             // a is met first, then its post job b, then b's pre job a, which is already known.
             // That line prints above b because pre jobs come before their job.
             t.AddJob("a", std::nullopt, StringList{"b"});
             t.AddJob("b", StringList{"a"});
         },
         {"a"},
         "SEP\n- a\n    - a via b/jobs:pre (err circular)\n  - b via a/jobs:post\nSEP\n",
         false},
        {"diamond",
         [](PlanTest& t) {
             t.AddJob("top", StringList{"x", "y"});
             // base prints normally under x; its second visit, under y, gets the mark although
             // nothing loops.
             t.AddJob("x", StringList{"base"});
             t.AddJob("y", StringList{"base"});
             t.AddJob("base");
         },
         {"top"},
         "SEP\n    - base via x/jobs:pre\n  - x via top/jobs:pre\n"
         "    - base via y/jobs:pre (err circular)\n  - y via top/jobs:pre\n- top\nSEP\n",
         false},
        {"duplicate in one list",
         [](PlanTest& t) {
             t.AddJob("a", StringList{"s", "s"});
             t.AddJob("s");
         },
         {"a"},
         "SEP\n  - s via a/jobs:pre\n  - s via a/jobs:pre (err circular)\n- a\nSEP\n",
         false},
        {"missing job referenced twice",
         [](PlanTest& t) { t.AddJob("a", StringList{"m"}, StringList{"m"}); },
         {"a"},
         "SEP\n  - m via a/jobs:pre (err not found)\n- a\n  - m via a/jobs:post (err circular)\nSEP\n",
         false},
        {"same job requested twice", [](PlanTest& t) { t.AddJob("a"); }, {"a", "a"}, "SEP\n- a\nSEP\n- a\nSEP\n", true},
        {"requested job is also a pre job",
         [](PlanTest& t) {
             t.AddJob("b", StringList{"a"});
             t.AddJob("a");
         },
         {"b", "a"},
         "SEP\n  - a via b/jobs:pre\n- b\nSEP\n- a\nSEP\n",
         true},
        {"finalize jobs are not looked up",
         [](PlanTest& t) {
             // Neither the unknown name nor the job's own name appears in the plan or spoils the
             // verdict.
             t.AddJob("a").JobsFinalize = StringList{"missing", "a"};
         },
         {"a"},
         "SEP\n- a\nSEP\n",
         true},
        {"empty lists count as none",
         [](PlanTest& t) {
             model::Job& a = t.AddJob("a", StringList{}, StringList{});
             a.Script = StringList{};
             a.Foreach = std::vector<model::PackedVariableMap>{};
         },
         {"a"},
         "SEP\n- a\nSEP\n",
         true},
        {"one problem does not hide another",
         [](PlanTest& t) { t.AddJob("a", StringList{"m1"}, StringList{"m2"}); },
         {"a", "zz"},
         "SEP\n  - m1 via a/jobs:pre (err not found)\n- a\n  - m2 via a/jobs:post (err not found)\nSEP\n"
         "- zz (err not found)\nSEP\n",
         false},
        {"nothing requested", [](PlanTest&) {}, {}, "SEP\n", true},
    };
    for (const auto& c : cases) {
        // The cases share one fixture, so the jobs of the case before have to go.
        jobs.clear();
        c.setup(*this);
        auto [text, ok] = Plan(c.requested);
        EXPECT_EQ(plain(text), c.want) << c.name;
        EXPECT_EQ(ok, c.ok) << c.name;
    }
}

TEST(GenJobRuns, StagesInFixedOrderOnlyWhenNonEmpty) {
    // The fields are set in reverse, so the order expected below can only come from genJobRuns.
    // Two empty variable maps still count as foreach(2).
    model::Job all;
    all.ScriptFinalize = StringList{"f"};
    all.ScriptPost = StringList{"p"};
    all.Script = StringList{"a", "b", "c"};
    all.ScriptPre = StringList{"x"};
    all.Foreach = std::vector<model::PackedVariableMap>{{}, {}};
    EXPECT_EQ(genJobRuns(all),
              (std::vector<std::string>{"foreach(2)", "pre(1)", "script(3)", "post(1)", "finalize(1)"}));

    model::Job postOnly;
    postOnly.ScriptPost = StringList{"p", "q"};
    EXPECT_EQ(genJobRuns(postOnly), std::vector<std::string>{"post(2)"});
    EXPECT_TRUE(genJobRuns(model::Job{}).empty());
}

TEST(Indent, TwoSpacesPerLevel) {
    EXPECT_EQ(indent(0), "");
    EXPECT_EQ(indent(3), "      ");
}

}  // namespace
}  // namespace tw::cli
