/*
 * Pins down how a list of NAME=value entries is made ready for a new process. The first test
 * covers how an entry's name is found, on which the merging of duplicates in the later ones rests.
 * ReduceEnv is then run with and without a system root of our own, and gives either the reduced
 * list or an error.
 */
#include "platform/env_reduce.h"

#include <gtest/gtest.h>

namespace tw::platform {
namespace {

using List = std::vector<std::string>;

// The name ends at the first '=' after the first character, so "=C:=C:\\work" is named "=C:". With
// no such '=' the whole entry is the name.
TEST(EnvReduce, EntryNames) {
    struct Case {
        const char* entry;
        const char* name;
    } cases[] = {
        {"HOME=/root", "HOME"}, {"A=b=c", "A"}, {"=C:=C:\\work", "=C:"}, {"=::=::\\", "=::"}, {"=novalue", "=novalue"},
        {"plain", "plain"},     {"=", "="},     {"EMPTY=", "EMPTY"},
    };
    for (const auto& c : cases) EXPECT_EQ(EnvEntryName(c.entry), c.name) << c.entry;
}

// The survivor keeps its own place and spelling, not those of the entry it replaces: HOME=y, X=1,
// HOME=x becomes X=1, HOME=x.
TEST(EnvReduce, LastOfEachNameWinsIgnoringCase) {
    struct Case {
        const char* what;
        List in;
        List out;
    } cases[] = {
        {"distinct names keep their order", {"A=1", "B=2", "C=3"}, {"A=1", "B=2", "C=3"}},
        {"later entry replaces earlier", {"HOME=y", "X=1", "HOME=x"}, {"X=1", "HOME=x"}},
        {"names differing in case are one name", {"HOME=y", "home=x"}, {"home=x"}},
        {"appended WSLENV replaces an inherited one", {"WSLENV=old", "A=1", "WSLENV=A/u"}, {"A=1", "WSLENV=A/u"}},
        {"drive entries named up to the second '='",
         {"=C:=C:\\a", "=D:=D:\\b", "=c:=C:\\z"},
         {"=D:=D:\\b", "=c:=C:\\z"}},
        {"empty entries are dropped", {"", "A=1", ""}, {"A=1"}},
        {"entries without '=' are kept", {"junk", "A=1"}, {"junk", "A=1"}},
        {"empty list", {}, {}},
    };
    for (const auto& c : cases) {
        auto got = ReduceEnv(c.in, std::nullopt);
        ASSERT_TRUE(got.ok()) << c.what;
        EXPECT_EQ(*got, c.out) << c.what;
    }
}

TEST(EnvReduce, NulInAnyEntryFails) {
    // The lengths are given because a string built from a bare literal would end at the NUL. One
    // bad entry, in value or name, fails the whole list.
    for (const List& in : {List{std::string("A=x\0y", 5)}, List{"B=1", std::string("C\0=1", 4), "D=2"}}) {
        auto got = ReduceEnv(in, std::nullopt);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().Text(), "exec: environment variable contains NUL");
    }
}

TEST(EnvReduce, SystemRootAddedOnlyWhenAskedAndMissing) {
    struct Case {
        const char* what;
        List in;
        // No value means do not add SYSTEMROOT; an empty string still adds "SYSTEMROOT=".
        std::optional<std::string> own;
        List out;
    } cases[] = {
        {"not asked (POSIX)", {"A=1"}, std::nullopt, {"A=1"}},
        {"missing: ours appended", {"A=1"}, "C:\\Windows", {"A=1", "SYSTEMROOT=C:\\Windows"}},
        {"ours empty: still appended", {}, "", {"SYSTEMROOT="}},
        {"present in another case: kept as given",
         {"SystemRoot=D:\\W", "A=1"},
         "C:\\Windows",
         {"SystemRoot=D:\\W", "A=1"}},
    };
    for (const auto& c : cases) {
        auto got = ReduceEnv(c.in, c.own);
        ASSERT_TRUE(got.ok()) << c.what;
        EXPECT_EQ(*got, c.out) << c.what;
    }
}

}  // namespace
}  // namespace tw::platform
