// Whole-file writes against the Win32 calls: a new file is moved over the name.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "base/text.h"
#include "platform/file.h"
#include "windows/win_support.h"

namespace tw::wintest {
namespace {

// Lists one level only, as UTF-8; a set, because directory order is unspecified.
std::set<std::string> namesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(Narrow(e.path().filename().wstring()));
    return names;
}

TEST(WriteFileAtomically, TheNameGetsTheWholeNewFileAndAFailureLeavesNothingBehind) {
    const std::string data = "jobs:\r\n    - \xc3\xa9t\xc3\xa9\n";
    struct Case {
        std::string what;
        std::string before;  // "" nothing, "file" an older file, "folder" a folder with a file in it
        std::string errPrefix;
    } cases[] = {
        {"a new name", "", ""},
        {"an existing file", "file", ""},
        {"a folder at the name", "folder", "MoveFileExW: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        fs::path name = tmp.path / L"dump \u00e9.yml";
        // The old text has 24 bytes and the new data 19, so writing over it in place without
        // truncating would leave 5 old bytes at the end.
        if (c.before == "file") tmp.File("dump \xc3\xa9.yml", "an older and longer text");
        if (c.before == "folder") {
            fs::create_directory(name);
            std::ofstream(name / L"inside") << "kept";
        }
        MaybeError err = platform::WriteFileAtomically(Narrow(name.wstring()), data);
        // Checked for the failing case too: a temporary file left beside the target would show up
        // as a second name.
        EXPECT_EQ(namesIn(tmp.path), std::set<std::string>{"dump \xc3\xa9.yml"});
        if (!c.errPrefix.empty()) {
            ASSERT_TRUE(err);
            EXPECT_EQ(err->Text().rfind(c.errPrefix, 0), 0u) << err->Text();
            // The name is still a folder here, so there is no content to compare.
            continue;
        }
        EXPECT_FALSE(err) << err->Text();
        // Binary mode keeps the \r\n in the data from being translated on reading.
        std::ifstream f(name, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        EXPECT_EQ(s.str(), data);
    }

    TempDir tmp;
    // With the parent folder missing, the new file can't even be created, so the error names
    // CreateFileW and not the later move.
    MaybeError err = platform::WriteFileAtomically(tmp.Str() + "\\missing\\dump.yml", data);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Text(), "CreateFileW: " + LowerFirstLetter(platform::win32::ErrorText(ERROR_PATH_NOT_FOUND)));
}

}  // namespace
}  // namespace tw::wintest
