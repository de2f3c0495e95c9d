#pragma once
// Reads the first document of a YAML text into a node tree. Everything the
// tree needs (texts, children) lives in the document's own arena.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "yaml/node.h"

namespace tw::yaml {

struct Limits {
    // Nesting of collections, aliases followed.
    uint32_t maxDepth = 1000;
    // Nodes a full walk may visit, aliases followed: at least this many, and
    // more for large inputs (aliasRatio times the nodes actually written).
    uint64_t minExpandedNodes = 1000000;
    uint64_t aliasRatio = 10;
};

class Document {
public:
    // Parses the first document of text; the rest of the input is not read.
    // An input without any document fails with the text "EOF". Errors name
    // their line, as in "line 3: ...".
    static Result<Document> Parse(std::string_view text, const Limits& limits = {});

    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    ~Document();

    const Node& root() const { return *root_; }
    // Nodes written in the input (aliases count once each).
    size_t nodeCount() const;
    size_t bytesReserved() const;

private:
    struct Impl;
    explicit Document(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    const Node* root_ = nullptr;
};

}  // namespace tw::yaml
