// `cmake --install` of this build into a scratch prefix: the files land where
// packages and shells look for them, and the installed program runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "e2e/run_binary.h"

namespace tw::e2e {
namespace {

namespace fs = std::filesystem;

// The program is <build>/src/tarnwick; the build's cache names its cmake.
fs::path buildDir() { return fs::path(TARNWICK_BIN).parent_path().parent_path(); }

std::string cmakeCommand() {
    std::ifstream cache(buildDir() / "CMakeCache.txt");
    const std::string key = "CMAKE_COMMAND:INTERNAL=";
    for (std::string line; std::getline(cache, line);)
        if (line.rfind(key, 0) == 0) return line.substr(key.size());
    return "cmake";
}

using Install = BinaryTest;

TEST_F(Install, InstalledProgramRunsAndFilesAreInPlace) {
    const std::string prefix = dir + "/prefix";
    RunResult install = RunProgram(cmakeCommand(), {"--install", buildDir().string(), "--prefix", prefix});
    ASSERT_EQ(install.status, 0) << install.out << install.err;

    const std::string bin = prefix + "/bin/tarnwick";
    RunResult version = RunProgram(bin, {"version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_NE(version.out.find("Tarnwick "), std::string::npos) << version.out;

    struct Installed {
        const char* path;
        const char* genShell;  // the file is what `tarnwick gen` writes for this shell
    } files[] = {
        {"share/bash-completion/completions/tarnwick", "bash"},
        {"share/zsh/site-functions/_tarnwick", "zsh"},
        {"share/tarnwick/tarnwick.ps1", "powershell"},
        {"share/tarnwick/tarnwick.schema.json", nullptr},
        {"share/man/man1/tarnwick.1.gz", nullptr},
        {"share/doc/tarnwick/README.md", nullptr},
        {"share/doc/tarnwick/copyright", nullptr},
        {"share/doc/tarnwick/changelog.gz", nullptr},
        {"share/lintian/overrides/tarnwick", nullptr},
        {"share/doc/tarnwick/examples/tarnwick.yml", nullptr},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.path);
        ASSERT_TRUE(exists("prefix/" + std::string(f.path)));
        if (!f.genShell) continue;
        RunResult gen = RunProgram(bin, {"gen", f.genShell});
        EXPECT_EQ(gen.status, 0);
        EXPECT_EQ(read("prefix/" + std::string(f.path)), gen.out);
    }
}

}  // namespace
}  // namespace tw::e2e
