// The job files in examples/: each one plans cleanly, and those that need
// nothing beyond bash and a C compiler run to the end (the demo to the failure
// it shows on purpose, and its clean-up).
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "e2e/run_binary.h"

namespace tw::e2e {
namespace {

namespace fs = std::filesystem;

const fs::path kExamples = fs::path(TARNWICK_SOURCE_DIR) / "examples";

struct Example {
    const char* file;
    std::vector<std::string> jobs;
    bool runsHere;  // false: needs wsl, powershell, docker or an SSH server
    // The lines a run must show, for the demo that fails on purpose; empty:
    // the run succeeds and nothing fails.
    std::vector<std::string> failureShows = {};
};

const Example kExampleFiles[] = {
    {"tarnwick.yml",
     {"demo"},
     true,
     {"windows/amd64, the rules tarnwick applies", "WHO is world:", "give it with -e WHO=you", "exit status 3",
      "the finalize stage runs even when a step fails", "cleaning up"}},
    {"build-and-test.yml", {"test"}, true},
    {"release-matrix.yml", {"release"}, true},
    {"conditions.yml", {"ci"}, true},
    {"deploy-ssh.yml", {"deploy"}, false},
    {"container.yml", {"check"}, false},
    {"windows.yml", {"all", "console"}, false},
};

std::string plain(const std::string& s) { return std::regex_replace(s, std::regex("\x1b\\[[0-9]+m"), ""); }

std::vector<std::string> args(const char* file, const std::vector<std::string>& jobs, bool dryrun) {
    std::vector<std::string> a{"-f", file};
    if (dryrun) a.push_back("-dryrun");
    a.insert(a.end(), jobs.begin(), jobs.end());
    return a;
}

TEST(Examples, EveryFileIsCovered) {
    std::set<std::string> known;
    for (const auto& e : kExampleFiles) known.insert(e.file);
    for (const auto& entry : fs::directory_iterator(kExamples)) {
        if (entry.path().extension() == ".yml") {
            EXPECT_TRUE(known.count(entry.path().filename().string())) << entry.path() << " has no test";
        }
    }
}

TEST(Examples, PlanIsValid) {
    for (const auto& e : kExampleFiles) {
        SCOPED_TRACE(e.file);
        RunResult r = RunTarnwick(args(e.file, e.jobs, true), RunOptions{kExamples.string(), {}, {}});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.err, "");
        std::string out = plain(r.out);
        EXPECT_NE(out.find("Execution plan ...\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("(err "), std::string::npos) << out;
        for (const auto& job : e.jobs) EXPECT_NE(out.find("\n- " + job), std::string::npos) << job << "\n" << out;
    }
}

// Run in a copy, so that the files the jobs make land in a scratch directory.
// Standard input is empty: every argument takes its default.
using ExamplesRun = BinaryTest;

TEST_F(ExamplesRun, RunsToTheEnd) {
    for (const auto& e : kExampleFiles) {
        if (!e.runsHere) continue;
        SCOPED_TRACE(e.file);
        fs::copy_file(kExamples / e.file, fs::path(dir) / e.file, fs::copy_options::overwrite_existing);
        RunResult r = tw(args(e.file, e.jobs, false));
        const std::string out = plain(r.out);
        if (e.failureShows.empty()) {
            EXPECT_EQ(r.status, 0) << out << r.err;
            EXPECT_EQ(out.find(" failed"), std::string::npos) << out;
            continue;
        }
        EXPECT_EQ(r.status, 1) << out << r.err;
        for (const auto& line : e.failureShows) EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
        // The post job is in the plan but does not run after the failure.
        EXPECT_EQ(out.find("the last target built was"), std::string::npos) << out;
    }
}

}  // namespace
}  // namespace tw::e2e
