/*
 * Checks the command-line parser: accepted spellings, boolean words, errors, help and usage, then
 * the collecting done by the repeatable flag. The helper parse runs a FlagSet on string-backed
 * streams and turns an ExitRequest into a recorded status, so a test can look at values, leftover
 * words and output together. Its usage function writes "USAGE" to the output stream while the flag
 * listing goes to the error stream, which tells the two apart.
 */
#include "cli/flags.h"

#include <gtest/gtest.h>

#include "base/exit.h"
#include "cli/flag_array.h"

namespace tw::cli {
namespace {

using Words = std::vector<std::string>;

// A set with the shapes the commands use: a text flag with a default, a
// repeatable flag and two booleans.
struct Parsed {
    int status = -1;  // -1: parsing returned
    std::string out, err;
    std::string f;
    Words e;
    bool dump = false, dry = false;
    Words args;
};

Parsed parse(const Words& words) {
    StringWriter out, err;
    StringReader in;
    Console console{out, err, in};
    Parsed p;
    // The set writes through pointers to this object and to the fields of p, so both have to
    // outlive Parse.
    flagArray e;
    FlagSet fs("run", console);
    fs.String(&p.f, "f", "./tarnwick.yml", "tarnwick file");
    fs.Var(&e, "e", "additional variables");
    fs.Bool(&p.dump, "dump-jobs", false, "dump");
    fs.Bool(&p.dry, "dryrun", false, "dry");
    fs.SetUsage([&] {
        out.Write("USAGE\n");
        fs.PrintDefaults();
    });
    try {
        fs.Parse(words);
        p.args = fs.Args();
    } catch (const ExitRequest& x) {
        // Thrown for help with status 0 and for errors with status 2. Parse has not returned then,
        // so args stays empty.
        p.status = x.status;
    }
    // Copied after the catch, so what was set or printed before an exit is kept as well.
    p.e = e.values;
    p.out = out.Str();
    p.err = err.Str();
    return p;
}

// The listing is sorted by name, not by order of registration: dryrun comes before dump-jobs.
// Booleans show no type word, and the false and empty defaults are not printed.
const std::string kListing =
    "  -dryrun\n    \tdry\n"
    "  -dump-jobs\n    \tdump\n"
    "  -e value\n    \tadditional variables\n"
    "  -f string\n    \ttarnwick file (default \"./tarnwick.yml\")\n";

// Besides its values, each case expects that parsing returned and that nothing was printed.
TEST(FlagSet, AcceptedForms) {
    struct Case {
        Words words;
        std::string f;
        Words e;
        bool dump, dry;
        Words args;
    } cases[] = {
        {{}, "./tarnwick.yml", {}, false, false, {}},
        {{"-f", "x.yml", "a"}, "x.yml", {}, false, false, {"a"}},
        {{"--f=x.yml", "a", "b"}, "x.yml", {}, false, false, {"a", "b"}},
        {{"-f="}, "", {}, false, false, {}},
        {{"-f", "a=b=c"}, "a=b=c", {}, false, false, {}},
        // A text flag takes the next word whatever it looks like.
        {{"-f", "-dryrun"}, "-dryrun", {}, false, false, {}},
        {{"-f", "--", "x"}, "--", {}, false, false, {"x"}},
        {{"-e", "A=1", "-e=A=2", "--e", "B", "-e="}, "./tarnwick.yml", {"A=1", "A=2", "B", ""}, false, false, {}},
        // Booleans never take the next word.
        {{"-dryrun", "build"}, "./tarnwick.yml", {}, false, true, {"build"}},
        {{"--dump-jobs", "true"}, "./tarnwick.yml", {}, true, false, {"true"}},
        {{"-dryrun", "-dryrun=false", "x"}, "./tarnwick.yml", {}, false, false, {"x"}},
        // Parsing stops at the first positional word, a lone dash, or after "--".
        {{"build", "-f", "other.yml"}, "./tarnwick.yml", {}, false, false, {"build", "-f", "other.yml"}},
        {{"-", "-f", "x"}, "./tarnwick.yml", {}, false, false, {"-", "-f", "x"}},
        {{"-dryrun", "--", "--", "-x"}, "./tarnwick.yml", {}, false, true, {"--", "-x"}},
        {{"--"}, "./tarnwick.yml", {}, false, false, {}},
    };
    for (const auto& c : cases) {
        std::string label = ::testing::PrintToString(c.words);
        Parsed p = parse(c.words);
        EXPECT_EQ(p.status, -1) << label;
        EXPECT_EQ(p.f, c.f) << label;
        EXPECT_EQ(p.e, c.e) << label;
        EXPECT_EQ(p.dump, c.dump) << label;
        EXPECT_EQ(p.dry, c.dry) << label;
        EXPECT_EQ(p.args, c.args) << label;
        EXPECT_EQ(p.out + p.err, "") << label;
    }
}

TEST(FlagSet, BooleanWords) {
    for (const char* w : {"1", "t", "T", "true", "True", "TRUE"})
        EXPECT_TRUE(parse({std::string("-dryrun=") + w}).dry) << w;
    // The first -dryrun turns the flag on, so a false result shows that the word was read and not
    // that the default was kept.
    for (const char* w : {"0", "f", "F", "false", "False", "FALSE"})
        EXPECT_FALSE(parse({"-dryrun", std::string("-dryrun=") + w}).dry) << w;
}

// Messages name a flag with one dash however it was typed: --x=1 is reported as -x. A refused
// value is quoted with escapes, and a word with three dashes or with no name before the equals
// sign is bad syntax.
TEST(FlagSet, ErrorsPrintOneLineThenUsageAndExitTwo) {
    struct Case {
        Words words;
        std::string line;
    } cases[] = {
        {{"-x", "build"}, "flag provided but not defined: -x"},
        {{"--x=1"}, "flag provided but not defined: -x"},
        {{"-dryrun", "-F"}, "flag provided but not defined: -F"},
        {{"-f"}, "flag needs an argument: -f"},
        {{"--e"}, "flag needs an argument: -e"},
        {{"-dryrun=yes"}, "invalid boolean value \"yes\" for -dryrun: parse error"},
        {{"-dump-jobs="}, "invalid boolean value \"\" for -dump-jobs: parse error"},
        {{"-dryrun=a\"b\\\t"}, "invalid boolean value \"a\\\"b\\\\\\t\" for -dryrun: parse error"},
        {{"---x"}, "bad flag syntax: ---x"},
        {{"-=x"}, "bad flag syntax: -=x"},
        {{"--=x"}, "bad flag syntax: --=x"},
    };
    for (const auto& c : cases) {
        std::string label = ::testing::PrintToString(c.words);
        Parsed p = parse(c.words);
        EXPECT_EQ(p.status, 2) << label;
        EXPECT_EQ(p.err, c.line + "\n" + kListing) << label;
        EXPECT_EQ(p.out, "USAGE\n") << label;
    }
}

TEST(FlagSet, HelpPrintsUsageAndExitsZero) {
    // Help ends parsing at once, so the undefined -x after --help is not reported, and the value
    // in -h=1 does not matter.
    for (const Words& words :
         {Words{"-h"}, Words{"-help"}, Words{"--h"}, Words{"--help", "-x"}, Words{"-dryrun", "-h=1"}}) {
        Parsed p = parse(words);
        EXPECT_EQ(p.status, 0) << ::testing::PrintToString(words);
        EXPECT_EQ(p.out, "USAGE\n");
        EXPECT_EQ(p.err, kListing);
    }
}

TEST(FlagSet, DefaultUsageNamesTheSet) {
    StringWriter out, err;
    StringReader in;
    Console console{out, err, in};
    std::string o;
    FlagSet fs("gen", console);
    fs.String(&o, "o", "", "output file");
    // Without SetUsage the heading is made from the set's name, and all of it goes to the error
    // stream.
    fs.Usage();
    EXPECT_EQ(err.Str(), "Usage of gen:\n  -o string\n    \toutput file\n");
    EXPECT_EQ(out.Str(), "");
}

TEST(FlagArray, AppendsAndJoins) {
    flagArray a;
    EXPECT_EQ(a.String(), "");
    // False means the value was accepted; both are found in values below.
    EXPECT_FALSE(a.Set("A=1"));
    EXPECT_FALSE(a.Set("A=2"));
    EXPECT_EQ(a.values, (Words{"A=1", "A=2"}));
    EXPECT_EQ(a.String(), "A=1, A=2");
}

}  // namespace
}  // namespace tw::cli
