// Descriptors of ours (the job file, the dump, libraries' own) never reach a
// child: it holds its three standard streams and nothing else.
#include <gtest/gtest.h>

#include "e2e/run_binary.h"

namespace tw::e2e {
namespace {

using ResourcesTest = BinaryTest;

TEST_F(ResourcesTest, ChildHoldsOnlyItsStandardStreams) {
    write("tarnwick.yml",
          "fds:\n"
          "  shell: {type: custom, bootCommand: [sh, -c]}\n"
          "  script:\n"
          "    - ls /proc/self/fd\n");
    RunResult r = tw({"-dump-jobs", "fds"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // 3 is the directory ls itself reads.
    EXPECT_TRUE(r.out.ends_with("\x1b[34m\x1b[0m\n0\n1\n2\n3\n")) << r.out;
}

}  // namespace
}  // namespace tw::e2e
