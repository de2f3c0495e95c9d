// Inputs found by fuzzing the loader and the dump, kept so they stay fixed.
#include <gtest/gtest.h>

#include <string>

#include "model/dump.h"
#include "model/load.h"

namespace tw::model {
namespace {

JobMap loadDefaulted(const std::string& text) {
    auto jobs = LoadJobFile(text);
    EXPECT_TRUE(jobs.ok()) << jobs.error().Text();
    if (!jobs.ok()) return {};
    PrepareJobs(*jobs, {});
    return std::move(*jobs);
}

TEST(FuzzRegressions, DumpOfVeryLongKeysReadsBack) {
    // Keys past the length a reader takes without "?": a job name, a
    // variable name, and a key of a mapping inside a list.
    const std::string job(1500, 'j'), var(1200, 'v'), each(1100, 'e');
    JobMap jobs = loadDefaulted("? " + job + "\n:\n  variables:\n    ? " + var + "\n    : x\n  foreach:\n    - ? " +
                                each + "\n      : y\n");
    ASSERT_EQ(jobs.count(job), 1u);
    const std::string dump = DumpJobs(jobs);
    JobMap again = loadDefaulted(dump);
    ASSERT_EQ(again.count(job), 1u) << dump;
    EXPECT_EQ(again[job].Variables->at(var), "x");
    EXPECT_EQ(again[job].Foreach->at(0).at(each), "y");
    EXPECT_EQ(DumpJobs(again), dump);
}

}  // namespace
}  // namespace tw::model
