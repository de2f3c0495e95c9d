// The command line through the built program: output bytes, streams and exit statuses.
#include <gtest/gtest.h>

#include <regex>

#include "e2e/run_binary.h"

namespace tw::e2e {
namespace {

// Runs the built program with lists of words and compares what comes back with expected text,
// mostly byte for byte. The small string builders recreate coloured fragments the program prints,
// while afterBanner and planLines work the other way and cut captured output down to the part
// under test. A test usually writes a job file or passes one as standard input, calls tw and then
// checks the RunResult; order matters where a test reuses r or a file from an earlier call. Status
// 2 is expected for flag errors, 1 for other failures and 0 for success and help.
std::string cmd(const std::string& word) { return "\x1b[34m\x1b[3m" + word + "\x1b[0m\x1b[0m"; }
std::string red(const std::string& s) { return "\x1b[31m" + s + "\x1b[0m"; }

// Kept apart from kRunListing because the two go to different streams: the usage line is expected
// on standard output, the flag listing on standard error.
const std::string kRunUsage =
    "Usage: tarnwick " + cmd("run") + " [-f <tarnwick file>] [-e <name=value>]... [-dump-jobs] <job>...\n";
const std::string kRunListing =
    "  -dryrun\n    \tdryrun, only show execution plan\n"
    "  -dump-jobs\n    \tdump parsed jobs to tarnwick-dump.yml\n"
    "  -e value\n    \tadditional environment variables (format: name=value)\n"
    "  -f string\n    \ttarnwick file (default \"./tarnwick.yml\")\n";

// Standard output without the banner; fails the test when the banner is missing.
std::string afterBanner(const std::string& out) {
    // The match refers into out, so out must stay alive until the length is read. Without a match
    // the text comes back whole, and the caller's comparison then shows it in full.
    std::smatch m;
    static const std::regex banner("^\x1b\\[1mTarnwick [^\n]+\n\x1b\\[0m");
    EXPECT_TRUE(std::regex_search(out, m, banner)) << out;
    return m.empty() ? out : out.substr(m.length(0));
}

// The loop counts characters, not bytes: the box-drawing dash takes three bytes in UTF-8, so it
// can't be built with the repeating std::string constructor.
std::string separator() {
    std::string s;
    for (int i = 0; i < 60; ++i) s += "─";
    return s + "\n";
}

// Expects trees to end with a line feed already, so the block closes with four in a row.
std::string planBlock(const std::string& trees) { return "Execution plan ...\n" + separator() + trees + "\n\n\n"; }

// The plan without colours and separators, one line per job.
std::string planLines(const std::string& out) {
    std::string s = std::regex_replace(out, std::regex("\x1b\\[[0-9]+m"), "");
    std::string lines;
    // Without the heading the result is empty, so a comparison with expected plan lines fails. The
    // 19 added below is the length of the heading including its line feed.
    size_t at = s.find("Execution plan ...\n");
    if (at == std::string::npos) return "";
    std::istringstream in(s.substr(at + 19));
    // The first empty line ends the plan, which keeps later output such as an error message or job
    // output out of the result. Separator lines are dropped inside the loop.
    for (std::string line; std::getline(in, line) && !line.empty();)
        if (line.find("─") == std::string::npos) lines += line + "\n";
    return lines;
}

using CliTest = BinaryTest;

TEST_F(CliTest, NoWordsPrintsTopLevelUsage) {
    RunResult r = tw({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Usage: tarnwick " + cmd("command") + " [flags]\n" + "       tarnwick [<flags of " + cmd("run") +
                         " cmd>] <job>...\n" + "\n" + "Commands:\n" + "  " + cmd("run") +
                         " - Run tarnwick jobs (can be omitted for compatibility)\n" + "  " + cmd("gen") +
                         " - Generate completion script\n" + "  " + cmd("show-jobs") + " - Show tarnwick jobs\n" +
                         "  " + cmd("version") + " - Show tarnwick version\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(CliTest, RunFlagErrorsAndHelp) {
    // errLine is only what precedes the listing on standard error. It is empty for the help cases,
    // where the listing stands alone and the status is 0 instead of 2.
    struct Case {
        std::vector<std::string> words;
        int status;
        std::string errLine;
    } cases[] = {
        {{"run", "-x", "build"}, 2, "flag provided but not defined: -x\n"},
        {{"-x", "build"}, 2, "flag provided but not defined: -x\n"},
        {{"run", "-f"}, 2, "flag needs an argument: -f\n"},
        {{"-dryrun=maybe", "a"}, 2, "invalid boolean value \"maybe\" for -dryrun: parse error\n"},
        {{"run", "---f", "a"}, 2, "bad flag syntax: ---f\n"},
        {{"run", "-h"}, 0, ""},
        {{"--help"}, 0, ""},
    };
    for (const auto& c : cases) {
        RunResult r = tw(c.words);
        std::string label = ::testing::PrintToString(c.words);
        EXPECT_EQ(r.status, c.status) << label;
        EXPECT_EQ(r.out, kRunUsage) << label;  // no banner
        EXPECT_EQ(r.err, c.errLine + kRunListing) << label;
    }
}

TEST_F(CliTest, RunWithoutJobsNeedsNoJobFile) {
    // The first element spells out its type so that the list can be deduced as a list of vectors;
    // the bare braces after it then convert. The missing.yml case passes only because the file is
    // not needed when no job is named.
    for (const auto& words : {std::vector<std::string>{"run"}, {"-dryrun"}, {"-f", "missing.yml"}}) {
        RunResult r = tw(words);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(afterBanner(r.out), "\x1b[33mNo jobs provided\x1b[0m\n");
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(CliTest, BannerIsBoldAroundTheLineFeed) {
    RunResult r = tw({"run"});
    // rfind with position 0 can match only at the start, so this is a prefix check. The next check
    // requires the reset after the line feed, directly followed by the yellow of the next message.
    EXPECT_EQ(r.out.rfind("\x1b[1mTarnwick ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\n\x1b[0m\x1b[33m"), std::string::npos) << r.out;
}

TEST_F(CliTest, JobFileThatCannotBeReadEndsTheRun) {
    RunResult r = tw({"build"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(afterBanner(r.out), red("open ./tarnwick.yml: no such file or directory") + "\n");

    // A dash as the file name selects standard input, here empty. The message then names <stdin>
    // in place of a path.
    r = tw({"-f", "-", "build"}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(afterBanner(r.out), red("<stdin>: EOF: the job file is empty (it holds no YAML document)") + "\n");

    // The bracket is left open to make the YAML malformed. Only the word "line" is looked for, so
    // the parser's exact wording may change.
    write("bad.yml", "a:\n  script: [x\n");
    r = tw({"-f", "bad.yml", "a"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(afterBanner(r.out).find("line"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Execution plan"), std::string::npos);
}

TEST_F(CliTest, InvalidVariableStopsBeforeLoading) {
    // Two things are wrong here, a variable without an equals sign and a missing file. Only the
    // variable is reported, which shows that it is checked first.
    RunResult r = tw({"-e", "A=1", "-e", "A", "-f", "missing.yml", "build"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(afterBanner(r.out), red("Invalid variable: A") + "\n");
}

TEST_F(CliTest, DryrunPrintsThePlanFromStdin) {
    const std::string jobs = "build:\n  jobs:pre: [setup]\n  script: [a, b]\nsetup:\n  script: [s]\n";
    RunResult r = tw({"-dryrun", "-f", "-", "build"}, jobs);
    EXPECT_EQ(r.status, 0);
    // The required job comes first and is indented below the job that asked for it. The number
    // counts script entries: [a, b] gives script(2), [s] gives script(1).
    EXPECT_EQ(planLines(r.out), "  - setup via build/jobs:pre with script(1)\n- build with script(2)\n");
    // The framed block ends with the plan's own line feed and three more.
    EXPECT_TRUE(r.out.size() > 4 && r.out.substr(r.out.size() - 4) == "\n\n\n\n") << r.out;
    EXPECT_EQ(r.err, "");

    RunResult explicitRun = tw({"run", "-dryrun", "-f", "-", "build"}, jobs);
    EXPECT_EQ(explicitRun.out, r.out);
    EXPECT_EQ(explicitRun.status, 0);
}

TEST_F(CliTest, InvalidPlanEndsWithStatusOne) {
    write("tarnwick.yml", "build:\n  script: [a]\n");
    // The capital R makes this a job name instead of the command, so the implicit run looks up
    // both words. The valid job is still shown in the plan before the closing error.
    RunResult r = tw({"Run", "build"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(afterBanner(r.out), planBlock(std::string("- Run") + red(" (err not found)") + "\n" + separator() +
                                            "- build\x1b[34m with script(1)\x1b[0m\n" + separator()) +
                                      red("Execution plan is invalid, see above") + "\n");
}

TEST_F(CliTest, FlagParsingStopsAtTheFirstJobName) {
    write("tarnwick.yml", "build:\n  script: [a]\n");
    write("other.yml", "other:\n  script: [a]\n");
    RunResult r = tw({"run", "build", "-f", "other.yml"});
    EXPECT_EQ(r.status, 1);
    // If -f had been taken as a flag, build would be the missing job, since other.yml holds only
    // other. Instead build is found and both later words are reported as unknown jobs.
    EXPECT_EQ(planLines(r.out), "- build with script(1)\n- -f (err not found)\n- other.yml (err not found)\n");
}

TEST_F(CliTest, CommandNamesAsJobsNeedAnExplicitRun) {
    write("tarnwick.yml", "version:\n  script: [a]\n");
    RunResult r = tw({"run", "-dryrun", "version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(planLines(r.out), "- version with script(1)\n");

    r = tw({"version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("Execution plan"), std::string::npos);
}

TEST_F(CliTest, DumpIsWrittenBeforeThePlanIsChecked) {
    write("tarnwick.yml", "build:\n  script: [echo hi]\n");
    RunResult r = tw({"-dump-jobs", "-dryrun", "build"});
    EXPECT_EQ(r.status, 0);
    std::string dump = read("tarnwick-dump.yml");
    EXPECT_EQ(dump.rfind("build:\n", 0), 0u) << dump;
    EXPECT_NE(dump.find("echo hi"), std::string::npos) << dump;

    // The stale text makes sure the second run really writes the file. That run fails on the
    // unknown job, yet the dump must equal the earlier one.
    write("tarnwick-dump.yml", "stale");
    r = tw({"-dump-jobs", "missing"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read("tarnwick-dump.yml"), dump);

    // Removed first so that a leftover dump can't be mistaken for one written by a run without
    // -dump-jobs.
    std::filesystem::remove(dir + "/tarnwick-dump.yml");
    tw({"-dryrun", "build"});
    EXPECT_FALSE(exists("tarnwick-dump.yml"));
}

// Jobs below run through sh, which exists wherever the tests run.
const std::string kRunnableJobs =
    "show:\n"
    "  shell: {type: custom, bootCommand: [sh, -c]}\n"
    "  script: ['printf \"<%s|%s|%s>\\n\" \"$A\" \"$B\" \"${C-unset}\"']\n"
    "ask:\n"
    "  shell: {type: custom, bootCommand: [sh, -c]}\n"
    "  arguments: {who: Who}\n"
    "  script: ['echo \"hello $who\"']\n";

TEST_F(CliTest, VariablesFromTheCommandLineReachTheJobs) {
    write("tarnwick.yml", kRunnableJobs);
    // A is given an empty value, and of the two values for C the last one wins, giving 2. For
    // B=b=c the job is expected to see just b, the text between the first two equals signs.
    RunResult r = tw({"-e", "A=", "-e", "B=b=c", "-e", "C=1", "-e", "C=2", "show"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\n<|b|2>\n"), std::string::npos) << r.out;
}

TEST_F(CliTest, AllPromptsComeBeforeTheFirstJobAndRepeatedNamesRunTwice) {
    write("tarnwick.yml", kRunnableJobs);
    RunResult r = tw({"show", "ask", "show"}, "x\n");
    EXPECT_EQ(r.status, 0) << r.out;
    size_t prompt = r.out.find("who");
    // No variables are passed, so A and B print as empty and C falls back to unset. The prompt
    // belongs to the second job but must appear before this output of the first.
    size_t first = r.out.find("<||unset>");
    ASSERT_NE(prompt, std::string::npos) << r.out;
    EXPECT_LT(prompt, first) << r.out;
    // Searching from first + 1 demands a second occurrence. If there was none at all, first is
    // npos, the sum wraps to 0 and this check fails too, although the comparison above would have
    // passed.
    EXPECT_NE(r.out.find("<||unset>", first + 1), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("hello x\n"), std::string::npos) << r.out;
}

TEST_F(CliTest, ShowJobs) {
    // Job a has no script and is still listed, and b stays ahead of a, so the names are not
    // sorted. The word "extra" has no effect.
    write("tarnwick.yml", "b:\n  script: [x]\na: {}\n");
    RunResult r = tw({"show-jobs", "extra"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "b\na\n");  // the order of the file
    EXPECT_EQ(r.err, "");

    r = tw({"show-jobs", "-f", "-"}, "only: {}\n");
    EXPECT_EQ(r.out, "only\n");

    // Only the first document is read.
    r = tw({"show-jobs", "-f", "-"}, "first: {}\n---\n: [not yaml\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "first\n");

    r = tw({"show-jobs", "-f", "-"}, "{}\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");

    // The failure is expected on standard output without a banner, unlike the same failure under
    // run.
    r = tw({"show-jobs", "-f", "nope.yml"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, red("open nope.yml: no such file or directory") + "\n");

    r = tw({"show-jobs", "-h"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Usage: tarnwick " + cmd("show-jobs") + " [-f <tarnwick file>]\n");
    EXPECT_EQ(r.err, "  -f string\n    \ttarnwick file (default \"./tarnwick.yml\")\n");
}

TEST_F(CliTest, GenWritesScripts) {
    // What the scripts do is tested in real shells (completion_e2e_test.cpp).
    const std::string bash = tw({"gen", "bash"}).out;
    struct Case {
        std::vector<std::string> words;
        std::string head, tail;
    } cases[] = {
        {{"gen", "bash"}, "# bash completion for tarnwick", "\ncomplete -F _tarnwick_completions tarnwick\n"},
        {{"gen", "zsh"}, "#compdef tarnwick\n", "\nfi\n"},
        {{"gen", "powershell"}, "# PowerShell completion for tarnwick", "\r\n}"},
        // Parsing stops at the shell name; later words are ignored.
        {{"gen", "bash", "-o", "out.sh"}, "# bash completion for tarnwick", "tarnwick\n"},
        {{"gen", "bash", "zsh"}, "# bash completion for tarnwick", "tarnwick\n"},
    };
    for (const auto& c : cases) {
        RunResult r = tw(c.words);
        std::string label = ::testing::PrintToString(c.words);
        EXPECT_EQ(r.status, 0) << label;
        // Comparing with the plain bash output proves that the later words change nothing, which
        // the head and tail checks alone would not.
        if (c.words[1] == "bash") {
            EXPECT_EQ(r.out, bash) << label;
        }
        EXPECT_EQ(r.out.rfind(c.head, 0), 0u) << label;
        // Takes as many bytes from the end as the tail holds. The output must be at least that
        // long, or the unsigned difference wraps and substr throws.
        EXPECT_EQ(r.out.substr(r.out.size() - c.tail.size()), c.tail) << label;
        EXPECT_EQ(r.err, "") << label;
    }
    EXPECT_FALSE(exists("out.sh"));

    // The same flag placed before the shell name does take effect: standard output stays empty and
    // the file gets the bytes that would have gone there.
    RunResult r = tw({"gen", "-o", "out.sh", "zsh"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read("out.sh"), tw({"gen", "zsh"}).out);
}

TEST_F(CliTest, GenFailures) {
    const std::string usage = "Usage: tarnwick " + cmd("gen") + " [-o <output file>] bash|zsh|powershell\n";
    const std::string listing = "  -o string\n    \toutput file\n";
    struct Case {
        std::vector<std::string> words;
        int status;
        std::string out, err;
    } cases[] = {
        {{"gen"}, 1, usage, listing},
        {{"gen", "-o", "x"}, 1, usage, listing},
        {{"gen", "-h"}, 0, usage, listing},
        {{"gen", "-q", "bash"}, 2, usage, "flag provided but not defined: -q\n" + listing},
        {{"gen", "Bash"}, 1, red("Unknown shell: Bash") + "\n", ""},
        {{"gen", "-o", "no/such/dir/x", "bash"}, 1, red("Error creating file:no/such/dir/x") + "\n", ""},
    };
    for (const auto& c : cases) {
        RunResult r = tw(c.words);
        std::string label = ::testing::PrintToString(c.words);
        EXPECT_EQ(r.status, c.status) << label;
        EXPECT_EQ(r.out, c.out) << label;
        EXPECT_EQ(r.err, c.err) << label;
    }
    // With no shell name at all, usage is printed and the -o file is not created. An unknown name,
    // tried next, differs in that the file is already touched.
    EXPECT_FALSE(exists("x"));

    // The file is created (or emptied) before the shell name is checked.
    write("out.txt", "old content");
    RunResult r = tw({"gen", "-o", "out.txt", "fish"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, red("Unknown shell: fish") + "\n");
    EXPECT_TRUE(exists("out.txt"));
    EXPECT_EQ(read("out.txt"), "");
}

TEST_F(CliTest, GenReportsAFileItCouldNotWrite) {
    // On Linux /dev/full can be opened but fails writes as if the disk were full, so this reaches
    // the write error and not the creation error tested above.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    RunResult r = RunTarnwick({"gen", "-o", "/dev/full", "bash"}, RunOptions{dir, "", {}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, red("Error writing file:/dev/full") + "\n");
}

TEST_F(CliTest, Version) {
    static const std::regex shape(
        "\x1b\\[1mTarnwick [^\n]+\x1b\\[0m\n"
        "Compiled at \x1b\\[36m(unknown|[A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} "
        "[^\x1b]*)\x1b\\[0m"
        " with \x1b\\[36m[^\x1b]+\x1b\\[0m\n\n");
    // The whole output must match the pattern, in which the reset comes before the line feed,
    // unlike the run banner. Extra words are ignored.
    for (const auto& words : {std::vector<std::string>{"version"}, {"version", "extra", "words"}}) {
        RunResult r = tw(words, "", {{"TZ", "UTC"}});
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(std::regex_match(r.out, shape)) << r.out;
        EXPECT_EQ(r.err, "");
    }

    // Here standard error holds the flag error alone, with no listing after it, because the
    // command has no flags to list.
    RunResult r = tw({"version", "-x"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "command " + cmd("version") + " has no flags\n");
    EXPECT_EQ(r.err, "flag provided but not defined: -x\n");
}

}  // namespace
}  // namespace tw::e2e
