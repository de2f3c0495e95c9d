#pragma once
// Reads the first document of a YAML text into a node tree. Everything the
// tree needs (texts, children) lives in the document's own arena.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "base/io.h"
#include "yaml/arena.h"
#include "yaml/node.h"

namespace tw::yaml {

struct Limits {
    // Nesting of collections, aliases followed.
    uint32_t maxDepth = 1000;
    // Nodes a full walk may visit, aliases followed: at least this many, and
    // more for large inputs (aliasRatio times the nodes actually written).
    uint64_t minExpandedNodes = 1000000;
    uint64_t aliasRatio = 10;
    // Bytes read from a stream, and nodes written, for the first document: far
    // beyond any real job file (ten thousand jobs are well under a million
    // nodes), and a clear end for an endless input (a device, a pipe that never
    // closes) before memory runs out. Each node costs some 50 bytes.
    uint64_t maxInputBytes = uint64_t{64} << 20;
    uint64_t maxNodes = 5'000'000;
};

class Source;

// What a parse from a stream keeps of its text for the caller: all of it, for
// reports that quote any line; or only the part the parser read last, when the
// caller can read the input again for a report (a file on disk) and a whole
// copy would only cost memory.
enum class TextKept { All, Recent };

// Receives the pairs of a root mapping one at a time, each as soon as it is
// complete, in the order of the mapping with its merge keys applied (merged
// pairs come last). A large job file is then never held as a whole tree.
class PairVisitor {
public:
    virtual ~PairVisitor() = default;
    // The nodes live only during the call (unless an anchor inside them may be
    // referred to later); take what is needed from them before returning.
    virtual void Pair(const Node& key, const Node& value) = 0;
};

class Document {
public:
    // Parses the first document of text; the rest of the input is not read.
    // An input without any document fails with the text "EOF". Errors carry
    // their place as a Problem, and their text names the line, as in "line 3: ...".
    static Result<Document> Parse(std::string_view text, const Limits& limits = {});
    // As above, reading input only as far as the parser needs it, at most
    // limits.maxInputBytes. text receives every byte read, for reports that
    // quote a line of it.
    static Result<Document> Parse(Reader& input, std::string& text, const Limits& limits = {});
    // As above, handing the pairs of a root mapping to rootPairs instead of
    // keeping them: Root() is then a mapping without pairs. Every check is
    // made as without a visitor; when one fails after pairs were handed out,
    // Parse fails all the same and what the visitor made of them counts for nothing.
    static Result<Document> Parse(std::string_view text, const Limits& limits, PairVisitor& rootPairs);
    static Result<Document> Parse(Reader& input, std::string& text, const Limits& limits, PairVisitor& rootPairs,
                                  TextKept kept = TextKept::All);

    const Node& Root() const { return *root_; }
    // Nodes written in the input (aliases count once each).
    size_t NodeCount() const { return nodes_; }
    size_t BytesReserved() const { return arena_.BytesReserved(); }

private:
    Document() = default;
    static Result<Document> parse(Source& source, const Limits& limits, PairVisitor* rootPairs);

    // Moving the arena keeps its blocks where they are, so root_ and every
    // node stay valid when the document moves.
    Arena arena_;
    size_t nodes_ = 0;
    const Node* root_ = nullptr;
};

}  // namespace tw::yaml
