// The completion scripts that `gen` writes, run in real bash and zsh against
// the built program on PATH, as a shell calls them on TAB.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/run_binary.h"

namespace tw::e2e {
namespace {

const char* kJobs =
    "build: {}\n"
    "test: {}\n"
    "deploy:prod: {}\n"
    "deploy:staging: {}\n";

class CompletionTest : public BinaryTest {
protected:
    void SetUp() override {
        BinaryTest::SetUp();
        // The scripts call `tarnwick` by name.
        std::filesystem::create_directory(dir + "/bin");
        std::filesystem::create_symlink(TARNWICK_BIN, dir + "/bin/tarnwick");
        std::filesystem::create_directory(dir + "/work");
        write("work/tarnwick.yml", kJobs);
        write("work/other.yml", "alpha: {}\nbeta: {}\n");
        std::filesystem::create_directory(dir + "/empty");
        write("completion.bash", tw({"gen", "bash"}).out);
        std::filesystem::create_directory(dir + "/fpath");
        write("fpath/_tarnwick", tw({"gen", "zsh"}).out);
    }

    // Runs a shell script in the given folder (below the test's own) with our bin first on PATH.
    RunResult shell(const std::string& program, const std::string& script, const std::string& where) {
        return RunProgram(program, {"-c", script},
                          RunOptions{dir + "/" + where, "", {{"PATH", dir + "/bin:" + getenv("PATH")}}});
    }

    // What bash's completion offers for a command line, the cursor at its end.
    // The words are split as bash splits them by default: at blanks, and
    // around ':' and '=' (which are words of their own).
    std::string bashOffers(const std::string& line, const std::string& where = "work") {
        std::vector<std::string> words{""};
        for (char c : line) {
            if (c == ' ') {
                if (!words.back().empty()) words.push_back("");
            } else if (c == ':' || c == '=') {
                if (!words.back().empty()) words.push_back("");
                words.back() = std::string(1, c);
                words.push_back("");
            } else {
                words.back() += c;
            }
        }
        // Right after a colon, the colon is the word being completed.
        const std::string& before = words.size() > 1 ? words[words.size() - 2] : words.back();
        if (words.back().empty() && (before == ":" || before == "=")) words.pop_back();
        std::string script = "source " + dir + "/completion.bash\nCOMP_WORDS=(";
        for (const auto& w : words) script += "'" + w + "' ";
        script += ")\nCOMP_CWORD=" + std::to_string(words.size() - 1) + "\nCOMP_LINE='" + line +
                  "'\nCOMP_POINT=${#COMP_LINE}\n_tarnwick_completions\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
        RunResult r = shell("/bin/bash", script, where);
        EXPECT_EQ(r.status, 0) << line << "\n" << r.err;
        EXPECT_EQ(r.err, "") << line;
        return r.out == "\n" ? "" : r.out;
    }

    // What zsh's completion offers: the words zsh hands to compadd that match
    // the prefix being completed (compadd itself filters by $PREFIX).
    std::string zshOffers(const std::string& line, const std::string& where = "work") {
        std::string script =
            "compadd() { [[ $1 == -- ]] && shift; local w; for w; do [[ $w == \"$PREFIX\"* ]] && print -r -- $w; "
            "done; }\n"
            "_files() { print -r -- '(files)'; }\n"
            "fpath=(" +
            dir +
            "/fpath $fpath)\n"
            "autoload -Uz _tarnwick\n"
            "words=(${(z)LINE})\n"
            "[[ $LINE == *' ' ]] && words+=('')\n"
            "CURRENT=${#words}\n"
            "PREFIX=$words[CURRENT]\n"
            "_tarnwick\n";
        RunResult r =
            RunProgram("/usr/bin/zsh", {"-f", "-c", script},
                       RunOptions{dir + "/" + where, "", {{"PATH", dir + "/bin:" + getenv("PATH")}, {"LINE", line}}});
        EXPECT_EQ(r.err, "") << line;
        return r.out;
    }
};

struct Case {
    const char* line;
    const char* offers;
    const char* where = "work";
};

// Each case's line is completed with the cursor at its end.
const Case kCases[] = {
    {"tarnwick b", "build\n"},                                    // the first word
    {"tarnwick build t", "test\n"},                               // a later word, not the first one's prefix
    {"tarnwick ", "build\ntest\ndeploy:prod\ndeploy:staging\n"},  // every job, in file order
    {"tarnwick -dryrun b", "build\n"},                            // after a flag
    {"tarnwick -e A=1 t", "test\n"},                              // after a flag with its value
    {"tarnwick run t", "test\n"},                                 // after the run command
    {"tarnwick run -dryrun ", "build\ntest\ndeploy:prod\ndeploy:staging\n"},
    {"tarnwick -f other.yml ", "alpha\nbeta\n"},  // the job file named on the line
    {"tarnwick -dryrun -f ../work/other.yml a", "alpha\n", "empty"},
    {"tarnwick -f=other.yml b", "beta\n"},
    {"tarnwick -d", ""},            // a flag is not a job name
    {"tarnwick b", "", "empty"},    // no job file: nothing
    {"tarnwick -f nope.yml ", ""},  // a file that does not load: nothing
    {"tarnwick -f - ", ""},         // never reads the terminal
    {"tarnwick show-jobs ", ""},
    {"tarnwick gen z", "zsh\n"},
};

TEST_F(CompletionTest, BashOffersJobNamesForTheCurrentWord) {
    for (const auto& c : kCases) EXPECT_EQ(bashOffers(c.line, c.where), c.offers) << c.line;
    // bash's word starts after the colon: offer the rest of the name.
    EXPECT_EQ(bashOffers("tarnwick deploy:p"), "prod\n");
    EXPECT_EQ(bashOffers("tarnwick deploy:"), ":prod\n:staging\n");
    // The value of -f is a file name.
    EXPECT_EQ(bashOffers("tarnwick -f oth"), "other.yml\n");
}

TEST_F(CompletionTest, ZshOffersJobNamesForTheCurrentWord) {
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/zsh")) << "zsh is a test dependency (scripts/install-deps.sh test)";
    for (const auto& c : kCases) EXPECT_EQ(zshOffers(c.line, c.where), c.offers) << c.line;
    EXPECT_EQ(zshOffers("tarnwick deploy:p"), "deploy:prod\n");
    EXPECT_EQ(zshOffers("tarnwick -f oth"), "(files)\n");
}

// The whole way: an interactive zsh in a pseudo terminal, its completion
// system loading the script from fpath, a TAB typed after a partial name.
TEST_F(CompletionTest, ZshCompletesThroughItsCompletionSystem) {
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/zsh"));
    write("drive.zsh", R"(zmodload zsh/zpty
zpty sh "zsh -f -i"
zpty -w sh "PS1=\$((6*7))'> '; $1"
out=
wait_for() {
  local chunk i
  for i in {1..300}; do
    zpty -r -t sh chunk && out+=$chunk
    [[ $out == *$1* ]] && return 0
    sleep 0.1
  done
  return 1
}
wait_for '42> ' || { print -r -- "no prompt: $out"; exit 1; }
out=
zpty -w -n sh "$2"$'\t'
if wait_for "$3"; then print ok; else print -r -- "${out//$'\e'/ESC}"; fi
zpty -d sh
)");
    std::string setup = "fpath=(" + dir + "/fpath $fpath); autoload -U compinit; compinit -u -d " + dir +
                        "/zcompdump; cd " + dir + "/work; PATH=" + dir + "/bin:$PATH";
    RunResult r =
        RunProgram("/usr/bin/zsh", {"-f", dir + "/drive.zsh", setup, "tarnwick -dryrun te", "tarnwick -dryrun test"});
    EXPECT_EQ(r.out, "ok\n") << r.err;
}

TEST_F(CompletionTest, ZshScriptSourcedRegistersItself) {
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/zsh"));
    RunResult r = RunProgram("/usr/bin/zsh", {"-f", "-c",
                                              "compdef() { print -r -- \"compdef $*\"; }\nsource " + dir +
                                                  "/fpath/_tarnwick\nwhence -w _tarnwick\n"});
    EXPECT_EQ(r.out, "compdef _tarnwick tarnwick\n_tarnwick: function\n");
    EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace tw::e2e
