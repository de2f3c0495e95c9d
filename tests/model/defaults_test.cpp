/*
 * Checks how a shell and a job get the values their file left out, and that values already given
 * survive. SetDefaults takes a MachineFacts whose flag says whether pwsh is on the path, so the
 * tests choose that answer themselves instead of depending on the machine they run on. Shell
 * defaults are tested alone first, then through Job, through PrepareJobs over a whole map, and
 * through Overwrite.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "model/job.h"

namespace tw::model {
namespace {

using ::testing::Optional;

TEST(ShellDefaults, TypeFollowsWhetherPwshIsInstalled) {
    struct Case {
        bool pwshOnPath;
        std::string type;
        StringList bootCommand;
    } cases[] = {
        {false, "powershell", {"powershell", "-noprofile", "-Command"}},
        {true, "pwsh", {"pwsh", "-noprofile", "-Command"}},
    };
    for (const auto& c : cases) {
        Shell s;
        s.SetDefaults(MachineFacts{c.pwshOnPath});
        EXPECT_EQ(s.Type, c.type);
        EXPECT_THAT(s.BootCommand, Optional(c.bootCommand)) << c.type;
    }
    // A type given in the file stays, whatever is installed.
    Shell given;
    given.Type = "powershell";
    given.SetDefaults(MachineFacts{true});
    EXPECT_EQ(given.Type, "powershell");
}

// Leaving out bootCommand gives an absent list, which SetDefaults fills; passing StringList{}
// gives a present, empty one, which it keeps.
Shell shellOf(std::string type, bool interactive = false, std::optional<StringList> bootCommand = std::nullopt) {
    Shell s;
    s.Type = std::move(type);
    s.Interactive = interactive;
    s.BootCommand = std::move(bootCommand);
    return s;
}

// The type is matched exactly, so "Bash" gets the fallback bash -c and not the wsl form.
// Interactive adds -i for bash but changes nothing for powershell.
TEST(ShellDefaults, BootCommandByType) {
    struct Case {
        Shell shell;
        StringList want;
    } cases[] = {
        {shellOf("bash"), {"wsl", "--exec", "bash", "-c"}},
        {shellOf("bash", true), {"wsl", "--exec", "bash", "-c", "-i"}},
        {shellOf("bash", false, StringList{"sh", "-c"}), {"sh", "-c"}},
        {shellOf("bash", false, StringList{}), {}},
        {shellOf("pwsh"), {"pwsh", "-noprofile", "-Command"}},
        {shellOf("powershell"), {"powershell", "-noprofile", "-Command"}},
        {shellOf("custom"), {"bash", "-c"}},
        {shellOf("docker"), {"bash", "-c"}},
        {shellOf("ssh"), {"bash", "-c"}},
        {shellOf("Bash"), {"bash", "-c"}},
        {shellOf("powershell", true), {"powershell", "-noprofile", "-Command"}},
    };
    for (auto& c : cases) {
        std::string type = c.shell.Type;
        c.shell.SetDefaults({});
        EXPECT_EQ(c.shell.Type, type);
        EXPECT_THAT(c.shell.BootCommand, Optional(c.want)) << type;
    }
}

TEST(JobDefaults, FillOnlyWhatIsEmpty) {
    Job bare;
    bare.SetDefaults({});
    ASSERT_TRUE(bare.Shell);
    EXPECT_EQ(bare.Shell->Type, "powershell");
    EXPECT_THAT(bare.Variables, Optional(PackedVariableMap{}));
    EXPECT_EQ(bare.WorkDir, ".");
    EXPECT_EQ(bare.Script, std::nullopt);  // lists stay absent

    Job set;
    set.Shell = shellOf("custom");
    set.Variables = PackedVariableMap{{"A", "1"}};
    set.WorkDir = "/src";
    set.SetDefaults({});
    EXPECT_EQ(set.Shell->Type, "custom");
    // A shell given with just a type still gets the boot command that goes with it.
    EXPECT_THAT(set.Shell->BootCommand, Optional(StringList{"bash", "-c"}));
    EXPECT_THAT(set.Variables, Optional(PackedVariableMap{{"A", "1"}}));
    EXPECT_EQ(set.WorkDir, "/src");

    // Twice is the same as once, even when pwsh appears in between.
    Job again = bare;
    again.SetDefaults(MachineFacts{true});
    EXPECT_EQ(again.Shell->Type, "powershell");
    EXPECT_EQ(again.Shell->BootCommand, bare.Shell->BootCommand);
    EXPECT_EQ(again.WorkDir, ".");
}

TEST(PrepareJobs, NamesEachJobAndFillsItsDefaults) {
    for (bool pwsh : {false, true}) {
        JobMap jobs;
        // Indexing alone creates job a with nothing set, so its shell must come from the machine
        // facts, while b keeps bash in both rounds.
        jobs["a"];
        jobs["b"].Shell = shellOf("bash");
        PrepareJobs(jobs, MachineFacts{pwsh});
        EXPECT_EQ(jobs["a"].Name, "a");
        EXPECT_EQ(jobs["b"].Name, "b");
        EXPECT_EQ(jobs["a"].Shell->Type, pwsh ? "pwsh" : "powershell");
        EXPECT_EQ(jobs["b"].Shell->Type, "bash");
        EXPECT_EQ(jobs["a"].WorkDir, ".");
    }
}

TEST(JobDefaults, ShellOfAnOverwriteFollowsTheMachine) {
    for (bool pwsh : {false, true}) {
        Job job;
        job.SetDefaults(MachineFacts{pwsh});
        Job overwrite;
        // An emplaced shell has an empty type, so this overwrite asks for a shell without saying
        // which; Overwrite must work out the type from the machine facts.
        overwrite.Shell.emplace();
        ASSERT_FALSE(job.Overwrite(overwrite, MachineFacts{pwsh}));
        EXPECT_EQ(job.Shell->Type, pwsh ? "pwsh" : "powershell");
        // The record itself stays as written.
        EXPECT_EQ(overwrite.Shell->Type, "");
    }
}

}  // namespace
}  // namespace tw::model
