/*
 * Checks the YAML parser from source text to node tree: styles and positions, aliases, merge keys,
 * repeated keys, syntax errors, and the limits on depth and expansion. Texts that should parse
 * give a Document, whose tree the tests walk from the root with at; texts that should fail go
 * through parseError, which turns the outcome into a string to compare. Nodes are handled by
 * reference, so the Document stays in a local variable while they are read. Expected messages and
 * positions carry line numbers, so moving a line break in a test's text changes the result it must
 * expect.
 */
#include "yaml/document.h"

#include <gtest/gtest.h>

#include <string>

#include "yaml/resolve.h"

namespace tw::yaml {
namespace {

Document parse(std::string_view text) {
    auto doc = Document::Parse(text);
    EXPECT_TRUE(doc.ok()) << doc.error().Text();
    return std::move(*doc);
}

// Success gives a marker text instead of failing, so one EXPECT_EQ can demand either a certain
// error or none at all.
std::string parseError(std::string_view text, const Limits& limits = {}) {
    auto doc = Document::Parse(text, limits);
    if (doc.ok()) return "<no error>";
    return doc.error().Text();
}

// The value under a key of a mapping, aliases followed; fails the test when missing.
const Node& at(const Node& mapping, std::string_view key) {
    // The mapping may itself be an alias: it is resolved before its keys are searched, so calls
    // can be nested without looking at how the value was written.
    const Node& m = mapping.Resolved();
    for (uint32_t i = 0; i < m.size(); ++i)
        if (m.Key(i).Resolved().Text() == key) return m.value(i).Resolved();
    ADD_FAILURE() << "no key " << key;
    // The result is a reference, so the fallback node has to outlive the call; being static, it
    // lets the test go on after the recorded failure.
    static const Node none;
    return none;
}

TEST(Document, KeepsKindStyleTextAndPosition) {
    auto doc = parse(
        "a: 1.0\n"
        "b: 'it''s'\n"
        "c: \"tab\\there\"\n"
        "d: |\n"
        "  line\n"
        "e: [x, !!str 7]\n"
        "f: {k: v}\n");
    const Node& root = doc.Root();
    ASSERT_TRUE(root.IsMapping());
    EXPECT_EQ(root.style, Style::Block);
    EXPECT_EQ(root.size(), 6u);

    struct Case {
        std::string_view key;
        Style style;
        std::string_view text;
        uint32_t line, column;
    } cases[] = {
        {"a", Style::Plain, "1.0", 1, 4},
        {"b", Style::SingleQuoted, "it's", 2, 4},
        {"c", Style::DoubleQuoted, "tab\there", 3, 4},
        {"d", Style::Literal, "line\n", 4, 4},
    };
    for (const auto& c : cases) {
        const Node& n = at(root, c.key);
        EXPECT_TRUE(n.IsScalar()) << c.key;
        EXPECT_EQ(n.style, c.style) << c.key;
        EXPECT_EQ(n.Text(), c.text) << c.key;
        EXPECT_EQ(n.line, c.line) << c.key;
        EXPECT_EQ(n.column, c.column) << c.key;
    }

    const Node& e = at(root, "e");
    ASSERT_TRUE(e.IsSequence());
    EXPECT_EQ(e.style, Style::Flow);
    ASSERT_EQ(e.size(), 2u);
    // The short "!!str" is reported as the full tag. In "e: [x, !!str 7]" its first "!" is the
    // eighth character, which gives the column below.
    EXPECT_EQ(e.Item(1).Tag(), "tag:yaml.org,2002:str");
    EXPECT_EQ(e.Item(1).column, 8u);  // a node starts at its tag
    EXPECT_TRUE(at(root, "f").IsMapping());
    EXPECT_EQ(at(at(root, "f"), "k").Text(), "v");
}

TEST(Document, AliasesShareTheAnchoredNode) {
    auto doc = parse(
        "base: &b {x: 1}\n"
        "one: *b\n"
        "two: *b\n");
    const Node& root = doc.Root();
    const Node& one = root.value(1);
    ASSERT_TRUE(one.IsAlias());
    EXPECT_EQ(one.Text(), "b");
    EXPECT_EQ(one.line, 2u);
    // Addresses are compared, not contents: both aliases must lead to the very node that carries
    // the anchor, and a copy would fail here.
    EXPECT_EQ(one.Target(), &root.value(0));
    EXPECT_EQ(root.value(2).Target(), &root.value(0));
    EXPECT_EQ(root.value(0).Anchor(), "b");
}

TEST(Document, AnchorErrors) {
    EXPECT_EQ(parseError("a: *nope\n"), "line 1: unknown anchor \"nope\" referenced");
    // An anchor whose node is still open gets a message of its own, distinct from that for an
    // unknown name; accepting it would make the tree contain itself.
    EXPECT_EQ(parseError("a: &x [1, *x]\n"), "line 1: anchor \"x\" is used inside its own node");
}

TEST(Document, MergeKeys) {
    struct Case {
        const char* name;
        const char* yaml;
        std::string_view key;
        std::string_view want;
    } cases[] = {
        {"single", "a: &a {x: 1}\nb: {<<: *a}\n", "x", "1"},
        {"explicit wins, written after", "a: &a {x: 1}\nb: {<<: *a, x: 2}\n", "x", "2"},
        {"explicit wins, written before", "a: &a {x: 1}\nb: {x: 2, <<: *a}\n", "x", "2"},
        {"earlier map in a list wins", "a: &a {x: 1}\nc: &c {x: 3, y: 4}\nb: {<<: [*a, *c]}\n", "x", "1"},
        {"later map still adds its keys", "a: &a {x: 1}\nc: &c {x: 3, y: 4}\nb: {<<: [*a, *c]}\n", "y", "4"},
        {"inline mapping", "b: {<<: {x: 5}}\n", "x", "5"},
        {"nested merges", "a: &a {x: 1}\nc: &c {<<: *a, y: 2}\nb: {<<: *c}\n", "x", "1"},
        {"tagged merge key", "a: &a {x: 1}\nb: {!!merge <<: *a}\n", "x", "1"},
    };
    for (const auto& c : cases) {
        auto doc = Document::Parse(c.yaml);
        ASSERT_TRUE(doc.ok()) << c.name << ": " << doc.error().Text();
        const Node& b = at(doc->Root(), "b");
        EXPECT_EQ(at(b, c.key).Text(), c.want) << c.name;
        // Merging uses up the "<<" entry: the mapping keeps the merged keys, but not the merge key
        // itself.
        for (uint32_t i = 0; i < b.size(); ++i) EXPECT_NE(b.Key(i).Text(), "<<") << c.name;
    }

    // A quoted "<<" is an ordinary key, also when merged in.
    auto doc = parse("a: &a {'<<': 1}\nb: {'<<': {x: 1}}\nc: {<<: *a}\n");
    EXPECT_EQ(at(doc.Root(), "b").Key(0).Text(), "<<");
    EXPECT_EQ(at(at(doc.Root(), "c"), "<<").Text(), "1");

    EXPECT_EQ(parseError("b: {<<: 1}\n"), "line 1: a merge key needs a mapping or a list of mappings");
    // One item that is not a mapping refuses the whole list, although the item before it could be
    // merged.
    EXPECT_EQ(parseError("b: {<<: [{x: 1}, 2]}\n"), "line 1: a merge key needs a mapping or a list of mappings");
}

TEST(Document, RepeatedKeyNamesKeyAndBothLines) {
    // The message names the line of the repeat first, then that of the first definition. Keys are
    // compared by their text, so a and 'a' clash despite the quotes.
    struct Case {
        const char* yaml;
        const char* want;
    } cases[] = {
        {"a: 1\nb: 2\na: 3\n", "line 3: key \"a\" already defined at line 1"},
        {"job:\n  script: [a]\n  x: 1\n  script: [b]\n", "line 4: key \"script\" already defined at line 2"},
        {"{a: 1, 'a': 2}\n", "line 1: key \"a\" already defined at line 1"},
        // Every spelling of null is the same empty key.
        {"~: 1\nnull: 2\n", "line 2: key \"\" already defined at line 1"},
        {"a: &a {x: 1}\nb: {<<: *a, <<: *a}\n", "line 2: key \"<<\" already defined at line 2"},
    };
    for (const auto& c : cases) EXPECT_EQ(parseError(c.yaml), c.want) << c.yaml;

    // Many keys take the hashed path; the repeat is still found.
    std::string big;
    for (int i = 0; i < 100; ++i) big.append("k").append(std::to_string(i)).append(": v\n");
    big += "k42: again\n";
    EXPECT_EQ(parseError(big), "line 101: key \"k42\" already defined at line 43");
    // Texts that read alike as numbers are still different keys.
    EXPECT_EQ(parseError("1: a\n01: b\n"), "<no error>");
}

TEST(Document, ReadsOnlyTheFirstDocument) {
    struct Case {
        const char* name;
        const char* yaml;
    } cases[] = {
        {"broken syntax after", "a: 1\n---\nb: [\n"},
        {"broken encoding after", "a: 1\n---\nb: \xff\xfe\n"},
        {"explicit end", "a: 1\n...\n\xff: [\n"},
    };
    // What follows the marker would be an error if it were read, so a successful parse shows that
    // reading stopped in time.
    for (const auto& c : cases) {
        auto doc = Document::Parse(c.yaml);
        ASSERT_TRUE(doc.ok()) << c.name << ": " << doc.error().Text();
        EXPECT_EQ(at(doc->Root(), "a").Text(), "1") << c.name;
    }

    // The reader takes the input in pieces; a marker line that starts a new
    // piece stops it as well as one in the middle.
    for (size_t size = 16000; size < 16800; ++size) {
        // The fixed characters and the line feed take 9 bytes, so first is size - 1 bytes long.
        // The marker thus moves on by one byte each round, from offset 15999 to 16798, and the
        // invalid byte behind it fails the parse if it is reached.
        std::string first = "a: 1\nb: " + std::string(size - 10, 'x') + "\n";
        auto doc = Document::Parse(first + "---\n\xff\n");
        ASSERT_TRUE(doc.ok()) << size << ": " << doc.error().Text();
    }
}

TEST(Document, NoDocumentIsEOF) {
    for (const char* text : {"", "\n\n", "# only a comment\n"}) EXPECT_EQ(parseError(text), "EOF") << text;
    // A bare marker does start a document, whose root is null; only input without any document
    // gives EOF.
    auto doc = parse("---\n");
    EXPECT_TRUE(IsNull(doc.Root()));
}

TEST(Document, SyntaxErrorsNameTheirLine) {
    struct Case {
        const char* name;
        std::string yaml;
        std::string want;
    } cases[] = {
        {"tab indentation", "a:\n\tb: 1\n", "line 2: found a tab character; indent with spaces"},
        {"cut UTF-8 sequence", "a: 1\nb: caf\xc3\n", "line 2: invalid trailing UTF-8 octet"},
        {"stray byte", "a: 1\n\nb: \xff\n", "line 3: invalid leading UTF-8 octet (#xFF)"},
        {"unclosed flow", "a: [1, 2\nb: 3\n", "line 2: did not find expected ',' or ']'"},
        {"bad indentation", "a:\n  b: 1\n c: 2\n", "line 3: did not find expected key"},
    };
    for (const auto& c : cases) {
        std::string got = parseError(c.yaml);
        // Only the start of the message is compared, so it may go on with further detail; the full
        // text is printed on failure.
        EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.name << ": " << got;
    }
}

TEST(Document, DeepNestingIsRefused) {
    std::string deep(100000, '[');
    EXPECT_EQ(parseError(deep), "line 1: nesting deeper than 1000 levels");

    std::string ok = std::string(999, '[') + std::string(999, ']');
    EXPECT_EQ(parseError(ok), "<no error>");

    // Aliases stack nesting too: each level holds the previous one.
    Limits shallow;
    shallow.maxDepth = 10;
    std::string chain = "l0: &l0 [x]\n";
    for (int i = 1; i < 12; ++i) {
        chain.append("l").append(std::to_string(i)).append(": &l").append(std::to_string(i));
        chain.append(" [*l").append(std::to_string(i - 1)).append("]\n");
    }
    EXPECT_EQ(parseError(chain, shallow).substr(0, 12), "line 10: nes");
}

// Texts are built with append: "literal" + std::to_string(...) makes GCC 12's
// library warn falsely (-Wrestrict) at -O3, which the Windows lane uses.
std::string laughs(int levels) {
    // Every level lists the previous one nine times, so the text grows by one line while the
    // expanded size grows ninefold: l0 holds 9 scalars, l1 81, and l5 531441.
    std::string s = "l0: &l0 [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
    for (int i = 1; i <= levels; ++i) {
        std::string prev = std::string("*l").append(std::to_string(i - 1));
        s.append("l").append(std::to_string(i)).append(": &l").append(std::to_string(i)).append(" [");
        for (int k = 0; k < 9; ++k) s += (k ? ", " : "") + prev;
        s += "]\n";
    }
    return s;
}

TEST(Document, AliasExpansionIsBounded) {
    // A billion nodes through aliases: refused without expanding anything.
    EXPECT_EQ(parseError(laughs(9)), "line 1: too many nodes produced through aliases (more than 1000000)");

    // Below the limit the tree stays as small as the text: aliases are shared.
    auto doc = Document::Parse(laughs(5));
    ASSERT_TRUE(doc.ok()) << doc.error().Text();
    // The text itself has 67 nodes: the root, six keys, six lists and 54 items. Expanding the
    // aliases would go far beyond 100.
    EXPECT_LT(doc->NodeCount(), 100u);
    EXPECT_GT(doc->Root().expanded, 60000u);

    // Merges through aliases are bounded as well.
    Limits small;
    small.minExpandedNodes = 10000;
    std::string merges = "a: &a {";
    for (int i = 0; i < 100; ++i) merges += (i ? ", k" : "k") + std::to_string(i) + ": v";
    merges += "}\n";
    for (int i = 0; i < 200; ++i) merges.append("m").append(std::to_string(i)).append(": {<<: *a}\n");
    EXPECT_EQ(parseError(merges, small), "line 102: too many entries produced through merge keys (more than 10000)");
}

TEST(Document, BlockMappingStartsAtItsFirstEntry) {
    auto doc = parse("a: &anchor\n\n  x: 1\nb: !!map\n  y: 2\nc: {z: 3}\n");
    EXPECT_EQ(at(doc.Root(), "a").line, 3u);
    EXPECT_EQ(at(doc.Root(), "b").line, 5u);
    EXPECT_EQ(at(doc.Root(), "c").line, 6u);
}

}  // namespace
}  // namespace tw::yaml
