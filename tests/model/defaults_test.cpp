#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "model/job.h"
#include "platform/environment.h"

namespace tw::model {
namespace {

namespace fs = std::filesystem;
using ::testing::Optional;

// Runs a test with PATH set to one fresh directory, optionally holding an
// executable named pwsh; restores PATH afterwards.
class SearchPath {
public:
    explicit SearchPath(bool withPwsh) {
        static int counter = 0;
        std::random_device random;
        dir_ = fs::temp_directory_path() /
               ("tw-defaults-" + std::to_string(random()) + "-" + std::to_string(counter++));
        fs::create_directories(dir_);
        if (withPwsh) {
#ifdef _WIN32
            fs::path pwsh = dir_ / "pwsh.exe";
#else
            fs::path pwsh = dir_ / "pwsh";
#endif
            std::ofstream(pwsh) << "#!/bin/sh\n";
            fs::permissions(pwsh, fs::perms::owner_all);
        }
        saved_ = platform::Getenv("PATH");
        platform::Setenv("PATH", dir_.string());
    }
    ~SearchPath() {
        platform::Setenv("PATH", saved_.value_or(""));
        fs::remove_all(dir_);
    }

private:
    fs::path dir_;
    std::optional<std::string> saved_;
};

TEST(ShellDefaults, TypeComesFromTheSearchPath) {
    {
        SearchPath path(false);
        Shell s;
        s.SetDefaults();
        EXPECT_EQ(s.Type, "powershell");
        EXPECT_THAT(s.BootCommand, Optional(StringList{"powershell", "-noprofile", "-Command"}));
    }
    {
        SearchPath path(true);
        Shell s;
        s.SetDefaults();
        EXPECT_EQ(s.Type, "pwsh");
        EXPECT_THAT(s.BootCommand, Optional(StringList{"pwsh", "-noprofile", "-Command"}));
    }
}

Shell shellOf(std::string type, bool interactive = false, std::optional<StringList> bootCommand = std::nullopt) {
    Shell s;
    s.Type = std::move(type);
    s.Interactive = interactive;
    s.BootCommand = std::move(bootCommand);
    return s;
}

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
        c.shell.SetDefaults();
        EXPECT_EQ(c.shell.Type, type);
        EXPECT_THAT(c.shell.BootCommand, Optional(c.want)) << type;
    }
}

TEST(JobDefaults, FillOnlyWhatIsEmpty) {
    SearchPath path(false);
    Job bare;
    bare.SetDefaults();
    ASSERT_TRUE(bare.Shell);
    EXPECT_EQ(bare.Shell->Type, "powershell");
    EXPECT_THAT(bare.Variables, Optional(VariableMap{}));
    EXPECT_EQ(bare.WorkDir, ".");
    EXPECT_EQ(bare.Script, std::nullopt);  // lists stay absent

    Job set;
    set.Shell = shellOf("custom");
    set.Variables = VariableMap{{"A", "1"}};
    set.WorkDir = "/src";
    set.SetDefaults();
    EXPECT_EQ(set.Shell->Type, "custom");
    EXPECT_THAT(set.Shell->BootCommand, Optional(StringList{"bash", "-c"}));
    EXPECT_THAT(set.Variables, Optional(VariableMap{{"A", "1"}}));
    EXPECT_EQ(set.WorkDir, "/src");

    // Twice is the same as once, even when pwsh appears in between.
    Job again = bare;
    SearchPath withPwsh(true);
    again.SetDefaults();
    EXPECT_EQ(again.Shell->Type, "powershell");
    EXPECT_EQ(again.Shell->BootCommand, bare.Shell->BootCommand);
    EXPECT_EQ(again.WorkDir, ".");
}

}  // namespace
}  // namespace tw::model
