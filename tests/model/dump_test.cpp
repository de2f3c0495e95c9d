/*
 * Checks the YAML that DumpJobs writes: its exact text for single entries and whole files, the
 * order of its keys, and that loading it gives back the same jobs. The round trip rests on three
 * helpers: same compares jobs by value, makePresent turns absent fields into empty ones as the
 * dump does, and expectRoundTrip dumps, loads and compares. The tables fix how a text is quoted or
 * laid out, and the awkward texts then go through the loader as keys and as values.
 */
#include "model/dump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "model/load.h"

namespace tw::model {
namespace {

// Binary mode keeps line endings as they are on disk, since the golden test compares the text byte
// for byte. A file that cannot be opened fails the test but does not stop it.
std::string readFixture(const std::string& name) {
    std::ifstream in(std::string(TARNWICK_FIXTURES) + "/model/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

JobMap loadOk(std::string_view text) {
    auto jobs = LoadJobFile(text);
    EXPECT_TRUE(jobs.ok()) << jobs.error().Text() << "\n" << text;
    return jobs.ok() ? std::move(*jobs) : JobMap{};
}

// Field-by-field equality, following every reference.
bool same(const Job& a, const Job& b);

// Two null entries are equal, a null and a non-null one are not, and the same goes for the
// overwrites they hold. The jobs behind the pointers are compared by value, because a job read
// back has objects of its own.
bool same(const std::shared_ptr<Conditional>& a, const std::shared_ptr<Conditional>& b) {
    if (!a || !b) return !a && !b;
    if (a->If != b->If) return false;
    if (!a->Overwrite || !b->Overwrite) return !a->Overwrite && !b->Overwrite;
    return same(*a->Overwrite, *b->Overwrite);
}

// Order does not count here: names are looked up, and equal sizes make a one-way walk enough. A
// null definition matches only another null one.
bool same(const Optional<ArgumentMap>& a, const Optional<ArgumentMap>& b) {
    if (!a || !b) return !a && !b;
    if (a->size() != b->size()) return false;
    for (const auto& [name, def] : *a) {
        auto it = b->find(name);
        if (it == b->end() || !def != !it->second) return false;
        if (def && (def->Description != it->second->Description || def->Default != it->second->Default ||
                    def->Allowed != it->second->Allowed))
            return false;
    }
    return true;
}

bool same(const Shell& a, const Shell& b) {
    return a.Type == b.Type && a.Image == b.Image && a.UidGid == b.UidGid && a.BootCommand == b.BootCommand &&
           a.Server == b.Server && a.Interactive == b.Interactive;
}

bool same(const Job& a, const Job& b) {
    if (a.Shell.has_value() != b.Shell.has_value() || (a.Shell && !same(*a.Shell, *b.Shell))) return false;
    if (a.Conditional.has_value() != b.Conditional.has_value()) return false;
    if (a.Conditional) {
        if (a.Conditional->size() != b.Conditional->size()) return false;
        for (size_t i = 0; i < a.Conditional->size(); ++i)
            if (!same((*a.Conditional)[i], (*b.Conditional)[i])) return false;
    }
    return a.Name == b.Name && a.If == b.If && a.AllowFail == b.AllowFail && a.WorkDir == b.WorkDir &&
           a.JobsPre == b.JobsPre && a.JobsPost == b.JobsPost && a.JobsFinalize == b.JobsFinalize &&
           a.ScriptPre == b.ScriptPre && a.Script == b.Script && a.ScriptPost == b.ScriptPost &&
           a.ScriptFinalize == b.ScriptFinalize && a.Variables == b.Variables &&
           a.VariablesExcluded == b.VariablesExcluded && a.Foreach == b.Foreach && same(a.Arguments, b.Arguments);
}

// The dump writes an absent list or map as an empty one, so it reads back present.
void makePresent(Job& j) {
    auto present = [](auto& field) {
        if (!field) field.emplace();
    };
    present(j.If);
    present(j.Conditional);
    present(j.JobsPre);
    present(j.JobsPost);
    present(j.JobsFinalize);
    present(j.ScriptPre);
    present(j.Script);
    present(j.ScriptPost);
    present(j.ScriptFinalize);
    present(j.Variables);
    present(j.VariablesExcluded);
    present(j.Foreach);
    present(j.Arguments);
    // An absent shell stays absent; only the boot command inside a present one is filled in.
    if (j.Shell) present(j.Shell->BootCommand);
    // The loops from here on dereference Arguments and Conditional, which is valid only after the
    // calls above have made both present.
    for (auto& [name, def] : *j.Arguments)
        if (def) present(def->Allowed);
    for (auto& c : *j.Conditional) {
        if (!c) continue;
        present(c->If);
        if (c->Overwrite) makePresent(*c->Overwrite);
    }
}

// What a dump reads back as, compared with what was dumped.
void expectRoundTrip(JobMap jobs) {  // NOLINT(performance-unnecessary-value-param): makePresent changes the copy
    // The dump is taken before makePresent runs, so the writer still sees the absent fields;
    // filling them first would leave that case untested.
    std::string dump = DumpJobs(jobs);
    for (auto& [name, job] : jobs) makePresent(job);
    JobMap back = loadOk(dump);
    ASSERT_EQ(back.size(), jobs.size()) << dump;
    for (const auto& [name, job] : jobs) {
        ASSERT_TRUE(back.count(name)) << name;
        Job& b = back[name];
        // The loader leaves Name empty, so it is copied over to keep that one difference out of
        // the comparison.
        b.Name = job.Name;
        EXPECT_TRUE(same(job, b)) << "job " << name << " changed on the way through\n" << dump;
    }
    // Absent and empty fields are written alike, so the second dump must match the first although
    // back may hold present fields that were absent in the dumped jobs.
    EXPECT_EQ(DumpJobs(back), dump);
}

TEST(DumpJobs, JobWithOnlyAScript) {
    JobMap jobs = loadOk("job:\n  shell: {type: powershell}\n  script: [echo hi]\n");
    // SetDefaults supplies the boot command and the workDir of "." expected below; the loaded text
    // gives neither.
    jobs["job"].SetDefaults({});
    EXPECT_EQ(DumpJobs(jobs),
              "job:\n"
              "    shell:\n"
              "        type: powershell\n"
              "        image: \"\"\n"
              "        uidGid: \"\"\n"
              "        bootCommand:\n"
              "            - powershell\n"
              "            - -noprofile\n"
              "            - -Command\n"
              "        server: \"\"\n"
              "        interactive: false\n"
              "    if: []\n"
              "    conditional: []\n"
              "    allowFail: false\n"
              "    workDir: .\n"
              "    jobs:pre: []\n"
              "    jobs:post: []\n"
              "    jobs:finalize: []\n"
              "    script:pre: []\n"
              "    script:\n"
              "        - echo hi\n"
              "    script:post: []\n"
              "    script:finalize: []\n"
              "    variables: {}\n"
              "    variablesExcluded: []\n"
              "    foreach: []\n"
              "    arguments: {}\n");
}

TEST(DumpJobs, EmptyMap) { EXPECT_EQ(DumpJobs({}), "{}\n"); }

// The tail of a dump from "    script:\n" up to the next key: how one script entry is written.
std::string scriptEntry(const std::string& text) {
    JobMap jobs;
    jobs["j"].Script = StringList{text};
    std::string dump = DumpJobs(jobs);
    // The searched text ends in a newline, so it cannot match script:pre. It is 12 characters long
    // (4 spaces, 7 for the key with its colon, 1 newline), and skipping them starts the result at
    // the entry itself.
    size_t from = dump.find("    script:\n") + 12;
    size_t to = dump.find("    script:post:");
    return dump.substr(from, to - from);
}

TEST(DumpJobs, HowTextsAreWritten) {
    // Plain style is used where it reads back as the same text, single quotes where the characters
    // would be taken as syntax, and double quotes where an escape is needed or the word would turn
    // into another type. Inside single quotes a quote is doubled, so 'q' becomes '''q'''.
    struct Case {
        std::string text;
        std::string written;  // after "        - "
    } cases[] = {
        {"echo hi", "echo hi"},
        {"", "\"\""},
        {".", "."},
        {"it's", "it's"},
        {"jobs:pre", "jobs:pre"},
        {"a#b", "a#b"},
        {"-c", "-c"},
        {"--exec", "--exec"},
        {"?x", "?x"},
        {":x", ":x"},
        {"é日本", "é日本"},
        // Plain would read back as another type.
        {"yes", "\"yes\""},
        {"Y", "\"Y\""},
        {"n", "\"n\""},
        {"OFF", "\"OFF\""},
        {"On", "\"On\""},
        {"true", "\"true\""},
        {"False", "\"False\""},
        {"null", "\"null\""},
        {"~", "\"~\""},
        {"NULL", "\"NULL\""},
        {"8080", "\"8080\""},
        {"007", "\"007\""},
        {"1.0", "\"1.0\""},
        {"1e3", "\"1e3\""},
        {"0x1F", "\"0x1F\""},
        {"-1", "\"-1\""},
        {".inf", "\".inf\""},
        {"1_000", "\"1_000\""},
        {"1:20", "\"1:20\""},
        {"190:20:30", "\"190:20:30\""},
        {"2001-12-14", "\"2001-12-14\""},
        {"<<", "\"<<\""},
        // Plain cannot carry these.
        {" lead", "' lead'"},
        {"trail ", "'trail '"},
        {"a: b", "'a: b'"},
        {"key:", "'key:'"},
        {"a #b", "'a #b'"},
        {"- x", "'- x'"},
        {"-", "'-'"},
        {"? x", "'? x'"},
        {"#x", "'#x'"},
        {"*x", "'*x'"},
        {"&x", "'&x'"},
        {"!x", "'!x'"},
        {"|x", "'|x'"},
        {">x", "'>x'"},
        {"%x", "'%x'"},
        {"@x", "'@x'"},
        {"`x", "'`x'"},
        {"[x]", "'[x]'"},
        {"{x}", "'{x}'"},
        {",x", "',x'"},
        {"'q'", "'''q'''"},
        {"\"q\"", "'\"q\"'"},
        {"---x", "'---x'"},
        {"...", "'...'"},
        // Only double quotes carry these.
        {"tab\there", "\"tab\\there\""},
        {"bell\a", "\"bell\\a\""},
        {"esc\x1b[0m", "\"esc\\e[0m\""},
        {"a\r\nb", "\"a\\r\\nb\""},
        {"nel\xc2\x85", "\"nel\\N\""},
        {"back\\slash \"q\"\t", "\"back\\\\slash \\\"q\\\"\\t\""},
    };
    for (const auto& c : cases) EXPECT_EQ(scriptEntry(c.text), "        - " + c.written + "\n") << c.text;
}

TEST(DumpJobs, LiteralBlocks) {
    // The sign after the bar tells how the text ends: none for one newline, - for no newline, +
    // when further newlines must be kept. The 2 is written when the first line is empty or starts
    // with a space, because a reader could not find the indent from it. In " indented\nnext" the
    // first line has 11 spaces: 8 for the dash's column, 2 of indent and 1 that belongs to the
    // text.
    struct Case {
        std::string text;
        std::string written;
    } cases[] = {
        {"a\nb\n", "|\n          a\n          b\n"},
        {"a\nb", "|-\n          a\n          b\n"},
        {"a\n\n", "|+\n          a\n\n"},
        {"\n", "|2+\n\n"},
        {" indented\nnext", "|2-\n           indented\n          next\n"},
        {"\nafter empty\n", "|2\n\n          after empty\n"},
        {"a\n\n  b\n", "|\n          a\n\n            b\n"},
        {"tab\tinside\n", "|\n          tab\tinside\n"},
        {"if x; then\n\techo y\nfi\n", "|\n          if x; then\n          \techo y\n          fi\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(scriptEntry(c.text), "        - " + c.written) << c.text;

    // A literal as a map value sits one level below its key.
    JobMap jobs;
    jobs["j"].Variables = PackedVariableMap{{"V", "x\ny\n"}};
    std::string dump = DumpJobs(jobs);
    EXPECT_NE(dump.find("    variables:\n        V: |\n            x\n            y\n"), std::string::npos) << dump;
}

TEST(DumpJobs, RichFileMatchesGolden) {
    JobMap jobs = loadOk(readFixture("rich.yml"));
    // Empty machine facts make the default shell powershell wherever the test runs; the golden
    // file needs one fixed result.
    PrepareJobs(jobs, {});
    EXPECT_EQ(DumpJobs(jobs), readFixture("rich.dump.yml"));
}

TEST(DumpJobs, RoundTrip) {
    JobMap jobs = loadOk(readFixture("rich.yml"));
    PrepareJobs(jobs, {});
    expectRoundTrip(jobs);

    // Every kind of awkward text, as values and as keys.
    std::vector<std::string> texts = {
        "",
        " ",
        "yes",
        "~",
        "1:20",
        "<<",
        "- x",
        "a: b",
        "#c",
        "'",
        "\"",
        "\\",
        "tab\t",
        "a\r\nb",
        "\xc2\x85",
        "\xe2\x80\xa8",
        // Two literals, so that "b" does not extend the \xbf escape.
        "\xef\xbb\xbf"  // NOLINT(bugprone-suspicious-missing-comma)
        "bom",
        "\x01\x7f",
        "x\n",
        "\n",
        "\n\n",
        " a\nb",
        "a\n ",
        "a  \nb",
        "é\n日本\n",
        "---",
        "... x",
        "line\n---\nmore\n",
        "a\n# not a comment\n",
        "{{ .X }}\n",
        "%TAG",
        "*x",
        "1e3",
        "0o7",
    };
    JobMap awkward;
    Job& j = awkward["awkward"];
    j.Script = StringList(texts.begin(), texts.end());
    j.Variables.emplace();
    j.Foreach.emplace();
    for (size_t i = 0; i < texts.size(); ++i) {
        // Keys run forwards and values backwards, so each text is tried in both places and, the
        // list having 34 entries, never with itself: the first key "" gets "0o7".
        j.Variables->Set(texts[i], texts[texts.size() - 1 - i]);
        j.Foreach->push_back({{texts[i], texts[i]}});
    }
    j.Arguments.emplace();
    // The default equals the one allowed value because the loader refuses a default that is
    // missing from a non-empty allowed list.
    for (const auto& t : texts)
        (*j.Arguments)[t] = std::make_shared<ArgumentDefinition>(ArgumentDefinition{t, t, StringList{t}});
    // As job names the same texts stand at the top level, where an unquoted << would be read as a
    // merge key.
    for (const auto& t : texts) awkward[t].WorkDir = t;
    expectRoundTrip(awkward);
}

// Runs of digits compare as numbers, so job2 comes before job10. When the numbers are equal the
// shorter spelling comes first, as with file1 and file001.
TEST(NaturalLess, Table) {
    // Each pair is in natural order.
    std::pair<std::string_view, std::string_view> ordered[] = {
        {"job2", "job10"}, {"Build", "build"},
        {"a", "a1"},       {"", "a"},
        {"a", "b"},        {"a9", "a10"},
        {"v1.9", "v1.10"}, {"file1", "file001"},
        {"x1", "x01"},     {"a1", "ab"},  // non-letter first after a letter
        {"1a", "12"},                     // letter first after a digit
        {"a10b", "a100"},  {"x12", "x100"},
        {"x100", "x102"},  {"x102", "x1000"},
        {"a-b", "a1"},     {"a-", "a_"},
        {"a-", "a0"},      {"b", "\xc3\xa4"},
        {"Zeta", "alpha"}, {"item 2", "item 10"},
        {"9a", "10"},      {"a", "\xc1\xa1"},  // an overlong "a" is two bytes, not the letter a
    };
    for (const auto& [a, b] : ordered) {
        EXPECT_TRUE(NaturalLess(a, b)) << a << " < " << b;
        EXPECT_FALSE(NaturalLess(b, a)) << b << " !< " << a;
    }
    // Together with the reversed checks above, this shows that the order is strict, as a sort
    // needs.
    for (std::string_view s : {"", "a", "job10", "\xc3\xa4"}) EXPECT_FALSE(NaturalLess(s, s)) << s;
}

TEST(NaturalLess, OrdersDumpKeys) {
    JobMap jobs;
    for (auto name : {"job10", "build", "job2", "Build", "a1", "a"}) jobs[name];
    std::istringstream dump(DumpJobs(jobs));
    std::vector<std::string> names;
    // The jobs' fields are indented, so the lines that start without a space are the job names in
    // the order they were written.
    for (std::string line; std::getline(dump, line);)
        if (!line.empty() && line[0] != ' ') names.push_back(line);
    EXPECT_EQ(names, (std::vector<std::string>{"Build:", "a:", "a1:", "build:", "job2:", "job10:"}));
}

}  // namespace
}  // namespace tw::model
