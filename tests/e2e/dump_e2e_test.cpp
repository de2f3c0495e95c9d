// The dump as a user's folder meets it: links planted at its name, readers
// and other runs at the same time, folders it cannot be written to.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include "e2e/run_binary.h"

namespace tw::e2e {
namespace {

namespace fs = std::filesystem;

using DumpTest = BinaryTest;

TEST_F(DumpTest, ALinkAtTheNameIsReplacedAndWhatItNamesIsLeftAlone) {
    // As a checked-out repository can ship it: the name links to a file of the user's.
    fs::create_directory(dir + "/home");
    write("home/.profile", "precious\n");
    fs::create_directory(dir + "/repo");
    fs::create_symlink(dir + "/home/.profile", dir + "/repo/tarnwick-dump.yml");
    write("repo/tarnwick.yml", "build:\n  script: [echo hi]\n");

    RunResult r = RunTarnwick({"-dump-jobs", "-dryrun", "build"}, RunOptions{dir + "/repo"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read("home/.profile"), "precious\n");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir + "/repo/tarnwick-dump.yml")));
    EXPECT_EQ(read("repo/tarnwick-dump.yml").rfind("build:\n", 0), 0u) << read("repo/tarnwick-dump.yml");
}

TEST_F(DumpTest, ADumpThatCannotBeWrittenLeavesTheRunAsItWouldBeWithoutOne) {
    write("tarnwick.yml", "build:\n  script: [echo hi]\n");
    // Open to others: the first case runs as nobody when we are root, whom
    // permissions do not stop.
    fs::permissions(dir, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    struct Case {
        std::string what;
        std::function<void()> plant;
        bool unprivileged;
        std::set<std::string> after;  // what the folder holds
    } cases[] = {
        {"a folder we may not write",
         [&] { fs::permissions(dir, fs::perms::owner_write, fs::perm_options::remove); },
         true,
         {"tarnwick.yml"}},
        {"a folder at the name",
         [&] { fs::create_directories(dir + "/tarnwick-dump.yml/inside"); },
         false,
         {"tarnwick-dump.yml", "tarnwick.yml"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.plant();
        for (const std::vector<std::string>& jobs : {std::vector<std::string>{"-dryrun", "build"}, {"missing"}}) {
            // Root writes anywhere: the program runs as nobody then, real
            // and effective user alike (the sanitizers' leak checker cannot
            // inspect a program whose two differ).
            auto run = [&](const std::vector<std::string>& args) {
                if (!c.unprivileged || ::geteuid() != 0) return tw(args);
                std::vector<std::string> wrapped{"--reuid=65534", "--regid=65534", "--clear-groups", TARNWICK_BIN};
                wrapped.insert(wrapped.end(), args.begin(), args.end());
                return RunProgram("/usr/bin/setpriv", wrapped, RunOptions{dir});
            };
            RunResult without = run(jobs);
            std::vector<std::string> args{"-dump-jobs"};
            args.insert(args.end(), jobs.begin(), jobs.end());
            RunResult with = run(args);
            EXPECT_EQ(with.status, without.status) << jobs.back();
            EXPECT_EQ(with.out, without.out);
            // Said once, first: the dump is written before the plan.
            const std::string said = "tarnwick: cannot write tarnwick-dump.yml: ";
            ASSERT_EQ(with.err.rfind(said, 0), 0u) << with.err;
            EXPECT_EQ(with.err.substr(with.err.find('\n') + 1), without.err);
        }
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
        EXPECT_EQ(names, c.after);
        fs::permissions(dir, fs::perms::owner_write, fs::perm_options::add);
    }
}

// Big enough that writing one takes many writes.
std::string manyJobs(const std::string& word) {
    std::string text;
    for (int i = 0; i < 400; ++i) {
        std::string n = std::to_string(i);
        text += "job" + n + ":\n  script: [echo " + word + " " + n + ", echo " + word + " again]\n";
    }
    return text;
}

TEST_F(DumpTest, ReadersAndOtherRunsOnlyEverSeeAWholeDump) {
    write("a.yml", manyJobs("first"));
    write("b.yml", manyJobs("second"));
    const std::vector<std::string> runA{"-f", "a.yml", "-dump-jobs", "-dryrun", "job0"};
    const std::vector<std::string> runB{"-f", "b.yml", "-dump-jobs", "-dryrun", "job0"};
    ASSERT_EQ(tw(runB).status, 0);
    const std::string dumpB = read("tarnwick-dump.yml");
    ASSERT_EQ(tw(runA).status, 0);
    const std::string dumpA = read("tarnwick-dump.yml");
    ASSERT_NE(dumpA, dumpB);

    std::atomic<int> running{2};
    std::atomic<int> failedRuns{0};
    auto writer = [&](const std::vector<std::string>& args) {
        for (int i = 0; i < 15; ++i)
            if (tw(args).status != 0) ++failedRuns;
        --running;
    };
    std::thread one(writer, runA), two(writer, runB);
    int reads = 0, torn = 0;
    size_t tornSize = 0;
    while (running > 0) {
        std::string seen = read("tarnwick-dump.yml");
        ++reads;
        if (seen != dumpA && seen != dumpB) {
            ++torn;
            tornSize = seen.size();
        }
    }
    one.join();
    two.join();
    EXPECT_EQ(failedRuns, 0);
    EXPECT_EQ(torn, 0) << "of " << reads << " reads; one of " << tornSize << " bytes, whole ones have " << dumpA.size()
                       << " and " << dumpB.size();
    std::string last = read("tarnwick-dump.yml");
    EXPECT_TRUE(last == dumpA || last == dumpB) << last.size();
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"a.yml", "b.yml", "tarnwick-dump.yml"}));
}

}  // namespace
}  // namespace tw::e2e
