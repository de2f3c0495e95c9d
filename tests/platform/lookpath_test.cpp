// The search path as the launcher reads it, with a program planted in the
// current folder under the name of a system one.
#include "platform/lookpath.h"
#include "support/borrowed_writer.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "base/io.h"
#include "platform/process.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace tw::platform {
namespace {

namespace fs = std::filesystem;

// A fresh folder holding an executable `sh` that is not the shell, made the
// current directory for the test's lifetime.
class PlantedShell : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder_.Path().empty());
        dir_ = folder_.Path();
        std::ofstream(dir_ / "sh") << "#!/bin/sh\necho planted\n";
        fs::permissions(dir_ / "sh", fs::perms::owner_all);
        fs::create_directory(dir_ / "empty");
        saved_ = fs::current_path();
        fs::current_path(dir_);
    }
    void TearDown() override { fs::current_path(saved_); }

    testsupport::TempFolder folder_{"tw-lookpath"};
    fs::path dir_, saved_;
};

TEST_F(PlantedShell, AnUnsetPathIsTheSystemDefaultAndASetOneIsReadAsWritten) {
    // The C library's default path; /bin comes first.
    const std::string systemShell = ::access("/bin/sh", X_OK) == 0 ? "/bin/sh" : "/usr/bin/sh";
    const std::string empty = (dir_ / "empty").string();
    struct Case {
        std::optional<std::string> path;
        std::optional<std::string> found;
        std::string ran;  // what `sh -c 'echo real'` printed through the launcher
    } cases[] = {
        {std::nullopt, systemShell, "real\n"},
        // Set to the empty string: one empty entry, the current directory.
        {"", "./sh", "planted\n"},
        {empty + ":", "./sh", "planted\n"},
        {empty + "::/bin:/usr/bin", "./sh", "planted\n"},
        {".", "./sh", "planted\n"},
        {"/bin:/usr/bin:", systemShell, "real\n"},
        {empty, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.value_or("(unset)"));
        testsupport::ScopedEnv path("PATH", c.path);
        EXPECT_EQ(LookPath("sh"), c.found);

        Command cmd = NewCommand("sh", {"-c", "echo real"});
        StringWriter out;
        cmd.Stdout = testsupport::Borrowed(out);
        MaybeError err = platform::Run(cmd);
        EXPECT_EQ(out.Str(), c.ran);
        EXPECT_EQ(err.has_value(), !c.found);
    }
}

}  // namespace
}  // namespace tw::platform
