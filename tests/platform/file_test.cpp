/*
 * Runs WriteFileAtomically against real folders and checks both what is at the name afterwards and
 * what else in the folder changed. Each case plants a starting state, writes once, then compares
 * the error, the names left and the contents. Failures go through the same checks as successes, up
 * to the point where the new file itself is read.
 */
#include "platform/file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

#include "support/temp_folder.h"
#include "support/unprivileged.h"

namespace tw::platform {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void writeFile(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Lists direct children only, links by their own name, so a file inside a planted folder does not
// show up.
std::set<std::string> namesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

class WriteFileAtomicallyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder_.Path().empty());
        root_ = folder_.Path();
        // Open to others: the case of a folder we may not write runs as nobody when we are root.
        fs::permissions(root_, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    }
    // Only the case folders directly under the root have their permissions changed, so one level
    // is enough.
    void TearDown() override {
        // So that the folder can be removed.
        for (const auto& e : fs::directory_iterator(root_))
            fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
    }

    testsupport::TempFolder folder_{"tw-file"};
    fs::path root_;
};

TEST_F(WriteFileAtomicallyTest, TheNameGetsTheWholeNewFileAndNothingElseChanges) {
    // umask can only be read by setting it, so it is set to 0 and put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const std::string data = "jobs:\n    - one\n";
    // Each case runs in a folder of its own; `want` is what the folder holds after.
    struct Case {
        // Also the name of the case's folder, so it must be unique and valid as a file name.
        std::string what;
        std::function<void(const fs::path& dir)> plant;
        std::optional<std::string> err;
        std::set<std::string> want;
        bool unprivileged = false;  // written as nobody when we are root
    } cases[] = {
        {"a new name", [](const fs::path&) {}, std::nullopt, {"dump"}},
        // A reader holding the old file (here, a second link to it) keeps the old whole file.
        {"an existing file",
         [](const fs::path& dir) {
             writeFile(dir / "dump", "old and longer than the new text");
             // The hard link shares the old file's data. Writing in place would change "reader"
             // too; putting a new file at the name leaves it alone.
             fs::create_hard_link(dir / "dump", dir / "reader");
         },
         std::nullopt,
         {"dump", "reader"}},
        {"a link to a file",
         [](const fs::path& dir) {
             writeFile(dir / "target", "precious");
             fs::create_symlink("target", dir / "dump");
         },
         std::nullopt,
         {"dump", "target"}},
        {"a link to nothing",
         [](const fs::path& dir) { fs::create_symlink(dir / "target", dir / "dump"); },
         std::nullopt,
         {"dump"}},
        {"a folder at the name",
         [](const fs::path& dir) {
             fs::create_directory(dir / "dump");
             writeFile(dir / "dump" / "inside", "kept");
         },
         "rename: is a directory",
         {"dump"}},
        {"a folder we may not write",
         [](const fs::path& dir) {
             // Without write permission on the folder no new entry can be made in it. Root is not
             // held back by these bits, hence the unprivileged flag.
             fs::permissions(
                 dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read | fs::perms::others_exec,
                 fs::perm_options::replace);
         },
         "open: permission denied",
         {},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path dir = root_ / c.what;
        fs::create_directory(dir);
        c.plant(dir);
        MaybeError err;
        if (c.unprivileged) {
            // Lives only to the end of this block, so the checks below run after it is gone.
            testsupport::UnprivilegedWhenRoot unprivileged;
            ASSERT_TRUE(unprivileged.ok());
            err = WriteFileAtomically((dir / "dump").string(), data);
        } else {
            err = WriteFileAtomically((dir / "dump").string(), data);
        }
        EXPECT_EQ(err ? std::optional(err->Text()) : std::nullopt, c.err);
        // An exact match also catches a temporary file left behind, after a failed write as well,
        // and a "target" created through the dangling link.
        EXPECT_EQ(namesIn(dir), c.want);
        if (fs::exists(dir / "target")) {
            EXPECT_EQ(readFile(dir / "target"), "precious");
        }
        if (fs::exists(dir / "reader")) {
            EXPECT_EQ(readFile(dir / "reader"), "old and longer than the new text");
        }
        if (c.err) continue;
        // symlink_status does not follow links, so this fails if "dump" is still a link, even one
        // to a good file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "dump")));
        EXPECT_EQ(readFile(dir / "dump"), data);
        struct stat st {};
        ASSERT_EQ(::stat((dir / "dump").c_str(), &st), 0);
        // The mode must be that of a plainly created file: with a mask of 022, 0644. A temporary
        // file's private 0600 would fail here.
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
    }
}

}  // namespace
}  // namespace tw::platform
