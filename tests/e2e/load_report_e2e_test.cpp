// Reports that point at the job file, the order of the file where users see
// it, and inputs that never end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/run_binary.h"

namespace tw::e2e {
namespace {

// The tests below compare output byte for byte, so the colour sequences belong to the expected
// text. The newline is not part of the wrapped string: callers add it after the reset.
std::string red(const std::string& s) { return "\x1b[31m" + s + "\x1b[0m"; }

// One located problem: the FILE:LINE:COLUMN line, the source line, a caret under the column.
std::string located(const std::string& where, const std::string& message, const std::string& line, size_t column) {
    // The column counts from 1 and must be at least 1: 14 gives 13 spaces and then the caret,
    // while 0 would wrap around in the unsigned subtraction and ask for an impossibly long string.
    // The same number also stands as text in `where`; nothing here ties the two together, so
    // change both. The source line stays uncoloured between the two red parts.
    return red(where + ": " + message) + "\n" + line + "\n" + red(std::string(column - 1, ' ') + "^") + "\n";
}

using LoadReportTest = BinaryTest;

// One load can report several problems. The first case expects three reports joined in file order,
// which works without a separator because `located` ends in a newline.
TEST_F(LoadReportTest, LoadFailuresPointAtTheirPlace) {
    struct Case {
        const char* name;
        // A C string, so a case cannot hold a NUL byte; the lone \xff passes through unharmed.
        const char* file;
        // Columns are worked out by hand from `file`. In "  allowFail: maybe" two spaces, the ten
        // characters of the key with its colon and one space put the value at 14. In the
        // wide-character case the inner list is the 20th character but the 21st byte, since "ü"
        // takes two bytes.
        std::string report;
    } cases[] = {
        {"type errors, each with its own place",
         "a:\n  allowFail: maybe\n  script: echo\nb:\n  variables:\n    K: [1]\n",
         located("tarnwick.yml:2:14", R"(expected a boolean, found "maybe" (in "allowFail"))", "  allowFail: maybe",
                 14) +
             located("tarnwick.yml:3:11", R"(expected a list, found "echo" (in "script"))", "  script: echo", 11) +
             located("tarnwick.yml:6:8", R"(expected a text, found a list (in "K"))", "    K: [1]", 8)},
        {"syntax error", "a:\n  b: 1\n c: 2\n",
         located("tarnwick.yml:3:2", "did not find expected key (while parsing a block mapping that starts at line 1)",
                 " c: 2", 2)},
        {"repeated job", "a: {}\nb: {}\na: {}\n",
         located("tarnwick.yml:3:1", R"(key "a" already defined at line 1)", "a: {}", 1)},
        {"tab indentation", "a:\n\tscript: [x]\n",
         located("tarnwick.yml:2:1", "found a tab character; indent with spaces", "\tscript: [x]", 1)},
        {"unknown anchor", "x:\n  script: [a, *nope]\n",
         located("tarnwick.yml:2:15", R"(unknown anchor "nope" referenced)", "  script: [a, *nope]", 15)},
        // Failures of the job model name the job and the argument, keeping their words.
        {"jobs and jobs:pre", "a: {}\nb:\n  jobs:pre: [a]\n  jobs: [a]\n",
         located("tarnwick.yml:4:3", R"(job "b": jobs and jobs:pre are mutually exclusive)", "  jobs: [a]", 3)},
        {"arguments not a mapping", "j:\n  arguments: text\n",
         located("tarnwick.yml:2:14", R"(job "j": failed to unmarshal arguments)", "  arguments: text", 14)},
        {"argument of the wrong kind", "j:\n  arguments:\n    ok: fine\n    v: [x]\n",
         located("tarnwick.yml:4:8", R"(job "j", argument "v": failed to unmarshal arguments)", "    v: [x]", 8)},
        {"default not allowed", "j:\n  arguments:\n    ok: fine\n    v:\n      default: x\n      allowed: [a]\n",
         located("tarnwick.yml:5:16", R"(job "j", argument "v": default value is not in allowed values (line 3))",
                 "      default: x", 16)},
        // Columns count characters, not bytes.
        {"after wide characters", "é:\n  script: [\"ü\", 1, [x]]\n",
         located("tarnwick.yml:2:20", R"(expected a text, found a list (in "script"))", "  script: [\"ü\", 1, [x]]",
                 20)},
        // A line a terminal would act on is not quoted.
        {"a byte that is not UTF-8", "a:\n  script: [\"\xff\"]\n",
         red("tarnwick.yml:2:13: invalid leading UTF-8 octet (#xFF)") + "\n"},
        {"no document", "# only a comment\n",
         red("tarnwick.yml: EOF: the job file is empty (it holds no YAML document)") + "\n"},
    };
    for (const auto& c : cases) {
        write("tarnwick.yml", c.file);
        RunResult r = tw({"show-jobs"});
        EXPECT_EQ(r.status, 1) << c.name;
        // Equality rather than a search: a further report, a missing one or any other text on
        // standard output fails the case.
        EXPECT_EQ(r.out, c.report) << c.name;
    }
}

// A large file is not held whole while it loads; its report quotes it all the
// same, even a line far behind the place the load stopped.
TEST_F(LoadReportTest, ALargeFileIsQuotedAsASmallOne) {
    std::string prefix = "first: {variables: &m {allowFail: maybe}}\n";
    // Counts the lines in `prefix`, starting with the one above. It also numbers the fill jobs, so
    // no key repeats.
    size_t lines = 1;
    // The bound is 1.5 MiB (1,572,864 bytes). A fill line takes 64 bytes plus the digits of its
    // number, which makes roughly 23,000 lines.
    for (; prefix.size() < (3u << 19); ++lines)
        prefix.append("fill").append(std::to_string(lines)).append(": {script: [echo ").append(40, 'x').append("]}\n");
    // The place of a column on the second line after the prefix.
    const auto tailLine2 = [&](int column) {
        // The prefix ends in a newline, so the tail starts on line `lines` + 1 and its second line
        // is `lines` + 2. `lines` is captured by reference and has its final value only after the
        // loop.
        return "tarnwick.yml:" + std::to_string(lines + 2) + ":" + std::to_string(column);
    };
    struct Case {
        const char* name;
        const char* tail;
        std::string report;
    } cases[] = {
        {"type error", "a:\n  allowFail: maybe\n",
         located(tailLine2(14), R"(expected a boolean, found "maybe" (in "allowFail"))", "  allowFail: maybe", 14)},
        {"tab indentation", "a:\n\tscript: [x]\n",
         located(tailLine2(1), "found a tab character; indent with spaces", "\tscript: [x]", 1)},
        {"a value far back, merged", "late: {<<: *m}\n",
         located("tarnwick.yml:1:35", R"(expected a boolean, found "maybe" (in "allowFail"))",
                 "first: {variables: &m {allowFail: maybe}}", 35)},
    };
    for (const auto& c : cases) {
        write("tarnwick.yml", prefix + c.tail);
        RunResult r = tw({"show-jobs"});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, c.report) << c.name;
    }
}

TEST_F(LoadReportTest, TheFileIsNamedAsGiven) {
    write("jobs.yml", "a: x\n");
    RunResult r = tw({"-f", "jobs.yml", "a"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(red(R"(jobs.yml:1:4: expected a mapping, found "x" (in "a"))")), std::string::npos) << r.out;
    // A file that fails to load must stop the run before anything is planned.
    EXPECT_EQ(r.out.find("Execution plan"), std::string::npos);

    // The second argument is the program's standard input. The source line is still quoted
    // although the text came from there.
    r = tw({"show-jobs", "-f", "-"}, "a: x\n");
    EXPECT_EQ(r.out, located("<stdin>:1:4", R"(expected a mapping, found "x" (in "a"))", "a: x", 4));
    // With no document there is no position to give, so neither line and column nor a caret is
    // expected.
    r = tw({"show-jobs", "-f", "-"}, "");
    EXPECT_EQ(r.out, red("<stdin>: EOF: the job file is empty (it holds no YAML document)") + "\n");
}

TEST_F(LoadReportTest, TemplateFailuresNameTheEntry) {
    const std::string head = "j:\n  shell: {type: custom, bootCommand: [sh, -c]}\n";
    struct Case {
        const char* name;
        std::string body;
        const char* place;
    } cases[] = {
        {"main script", "  script:\n    - echo one\n    - echo {{ .Unclosed\n",
         R"(tarnwick.yml:5: job "j", script entry 2)"},
        {"pre script", "  script:pre: ['{{ if 1 }}']\n", R"(tarnwick.yml:3: job "j", script:pre entry 1)"},
        {"post script", "  script:post:\n    - |\n      echo {{ nope }}\n",
         R"(tarnwick.yml:4: job "j", script:post entry 1)"},
        {"finalize script", "  script: ['exit 1']\n  script:finalize: ['true', '{{ .X.Y }}']\n",
         R"(tarnwick.yml:4: job "j", script:finalize entry 2)"},
        {"foreach", "  foreach: [{A: 1}, {A: 2}]\n  script: ['test {{ .A }} = 1 || echo {{ iterate 1 .A }}']\n",
         R"(tarnwick.yml:4: job "j", script entry 1)"},
        // An entry brought in by an overwrite points at the overwrite.
        {"overwrite",
         "  script: [echo plain]\n  conditional:\n    - if: [{}]\n      overwrite:\n        script: ['true', '{{']\n",
         R"(tarnwick.yml:7: job "j", script entry 2)"},
    };
    for (const auto& c : cases) {
        write("tarnwick.yml", head + c.body);
        RunResult r = tw({"j"});
        EXPECT_EQ(r.status, 1) << c.name;
        // The colour code before the place and the colon after it pin both ends, so "entry 1"
        // cannot match "entry 12". The template engine's own words after that are left open.
        EXPECT_NE(r.out.find("\x1b[31m" + std::string(c.place) + ": template: template:"), std::string::npos)
            << c.name << "\n"
            << r.out;
    }
}

// Neither the jobs nor the arguments are in alphabetical order, so a listing that sorted them
// would fail.
TEST_F(LoadReportTest, PromptsAndShowJobsFollowTheFile) {
    write("tarnwick.yml",
          "zeta:\n  shell: {type: custom, bootCommand: [sh, -c]}\n"
          "  arguments:\n    VERSION: Version\n    CHANNEL: Channel\n    ARCH_NAME: Arch\n"
          "  script: ['echo \"{{ .VERSION }} {{ .CHANNEL }} {{ .ARCH_NAME }}\"']\n"
          "alpha: {}\nmid: {}\n");
    RunResult r = tw({"show-jobs"});
    EXPECT_EQ(r.out, "zeta\nalpha\nmid\n");

    // Answers are matched to prompts by order alone. If CHANNEL were asked first it would receive
    // 1.2, and the echoed line below would differ.
    r = tw({"zeta"}, "1.2\nbeta\namd64\n");
    EXPECT_EQ(r.status, 0) << r.out;
    size_t version = r.out.find("VERSION"), channel = r.out.find("CHANNEL"), arch = r.out.find("ARCH_NAME");
    // Only the last position needs this check: npos is the largest size_t, so a missing VERSION or
    // CHANNEL already fails a comparison below, while a missing ARCH_NAME would pass.
    ASSERT_NE(arch, std::string::npos) << r.out;
    EXPECT_LT(version, channel);
    EXPECT_LT(channel, arch);
    EXPECT_NE(r.out.find("1.2 beta amd64\n"), std::string::npos) << r.out;
}

TEST_F(LoadReportTest, EndlessInputEndsWithAClearError) {
    RunResult r = tw({"show-jobs", "-f", "/dev/zero"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, red("/dev/zero:1:1: control characters are not allowed (#x0)") + "\n");

    // A writer that never stops: the first document is cut off at the bound.
    r = RunProgram("/bin/sh", {"-c", "yes '# more' | \"$0\" show-jobs -f -", TARNWICK_BIN}, RunOptions{dir});
    // In `sh -c` the word after the script becomes $0, so the program's path needs no quoting
    // inside it. A pipeline's status is that of its last command, here the program. The input is
    // all comments, so no document ever begins and only the byte bound can stop it.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, red("<stdin>: the job file is larger than 64 MiB before its first document ends, the most read "
                         "for one document; is it the right file?") +
                         "\n");

    // Nodes are bounded too: a mapping that never ends costs memory faster than bytes.
    r = RunProgram("/bin/sh", {"-c", "yes 'k: v' | \"$0\" show-jobs -f -", TARNWICK_BIN}, RunOptions{dir});
    // Each five-byte line adds two scalar nodes, so 5,000,000 nodes are passed after about 12.5
    // MB, well before the 64 MiB bound.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(": the job file holds more than 5000000 YAML nodes"), std::string::npos)
        << r.out.substr(0, 300);

    // After a complete first document, input that never ends is refused too,
    // rather than left for the prompts.
    r = RunProgram("/bin/sh", {"-c", "{ echo 'a: {}'; echo ---; yes; } | \"$0\" -dryrun -f - a", TARNWICK_BIN},
                   RunOptions{dir});
    // The first document is valid and the job exists, so the failure can only come from what
    // follows the `---`.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(red("<stdin>: standard input goes on past 64 MiB after the job file's first document; is it "
                             "the right input?")),
              std::string::npos)
        << r.out;
}

}  // namespace
}  // namespace tw::e2e
