/*
 * Checks two helpers that executors share: the filter for engine variables handed to a job's
 * program, and the access to the shell's boot command.
 */
#include <gtest/gtest.h>

#include "engine/executor.h"

namespace tw::engine {
namespace {

// Names are compared with their case: "PATH" is held back even without an exclusion list, while
// "Path" passes, and excluding "HOME" leaves "home" alone.
TEST(ExecutorSupport, ForwardsEngineVariable) {
    model::Job job;
    EXPECT_TRUE(ForwardsEngineVariable(job, "HOME"));
    EXPECT_FALSE(ForwardsEngineVariable(job, "PATH"));
    EXPECT_TRUE(ForwardsEngineVariable(job, "Path"));
    job.VariablesExcluded = model::StringList{"HOME", "x"};
    EXPECT_FALSE(ForwardsEngineVariable(job, "HOME"));
    EXPECT_TRUE(ForwardsEngineVariable(job, "home"));
    EXPECT_FALSE(ForwardsEngineVariable(job, "x"));
    EXPECT_TRUE(ForwardsEngineVariable(job, "X"));
    EXPECT_FALSE(ForwardsEngineVariable(job, "PATH"));
}

// A missing shell, an unset command and an empty list all give null, so a non-null result has a
// first word.
TEST(ExecutorSupport, BootCommandMissingOrEmpty) {
    model::Job job;
    EXPECT_EQ(BootCommand(job), nullptr);
    job.Shell.emplace();
    EXPECT_EQ(BootCommand(job), nullptr);
    job.Shell->BootCommand = model::StringList{};
    EXPECT_EQ(BootCommand(job), nullptr);
    job.Shell->BootCommand = model::StringList{"bash", "-c"};
    ASSERT_NE(BootCommand(job), nullptr);
    EXPECT_EQ(BootCommand(job)->front(), "bash");
}

}  // namespace
}  // namespace tw::engine
