// NO_COLOR: our own output loses every colour and style sequence, the output
// of the jobs' programs is passed on as they wrote it.
#include <gtest/gtest.h>

#include <regex>

#include "e2e/run_binary.h"

namespace tw::e2e {
namespace {

using NoColorTest = BinaryTest;

std::string withoutStyles(const std::string& s) { return std::regex_replace(s, std::regex("\x1b\\[[0-9]+m"), ""); }

TEST_F(NoColorTest, ASetNoColorTakesOurStylesAwayAndAnEmptyOneKeepsThem) {
    write("tarnwick.yml",
          "show:\n"
          "  shell: {type: custom, bootCommand: [sh, -c]}\n"
          "  script: ['printf \"\\033[7mchild\\033[0m\\n\"']\n");
    const std::string child = "\x1b[7mchild\x1b[0m\n";
    // A run, a plan that names a missing job, a listing, the usage text.
    const std::vector<std::vector<std::string>> commands{{"show"}, {"nothing"}, {"version"}, {}};
    for (const auto& args : commands) {
        std::string label = args.empty() ? "(no words)" : args[0];
        SCOPED_TRACE(label);
        RunResult styled = tw(args, "", {{"NO_COLOR", ""}});
        RunResult plain = tw(args, "", {{"NO_COLOR", "1"}});
        EXPECT_EQ(plain.status, styled.status);
        EXPECT_NE(withoutStyles(styled.out), styled.out);
        EXPECT_EQ(withoutStyles(plain.out), withoutStyles(styled.out));
        EXPECT_EQ(plain.err, styled.err);

        std::string ours = plain.out + plain.err;
        if (label == "show") {
            size_t at = ours.find(child);
            ASSERT_NE(at, std::string::npos) << ours;
            ours.erase(at, child.size());
        }
        EXPECT_EQ(ours.find('\x1b'), std::string::npos) << ours;
    }
}

}  // namespace
}  // namespace tw::e2e
