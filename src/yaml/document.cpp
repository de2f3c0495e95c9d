#include "yaml/document.h"

#include <yaml.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/quote.h"
#include "yaml/arena.h"
#include "yaml/resolve.h"

namespace tw::yaml {

namespace {

uint64_t saturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

// Hands libyaml the input piece by piece as it asks for it, reading more from
// the source only then, so a broken or endless input fails as soon as its
// first bad byte is seen. Never hands out anything past a line that may start
// the next document, so nothing after the first document is decoded (a broken
// byte there must not fail the load).
class Source {
public:
    explicit Source(std::string_view text) : text_(text), eof_(true) {}
    Source(Reader& reader, std::string& store, uint64_t maxBytes, TextKept kept)
        : reader_(&reader), store_(&store), maxBytes_(maxBytes), keepAll_(kept == TextKept::All) {
        store.clear();
        text_ = store;
    }

    // What is kept of the input: all of it, or the lines after the first Dropped().second.
    std::string_view Text() const { return text_; }
    // Bytes and line ends dropped before Text() starts.
    std::pair<uint64_t, uint64_t> Dropped() const { return {droppedBytes_, droppedLines_}; }
    // Why reading stopped early: a read error, or an input over the bound.
    const std::optional<std::string>& Failure() const { return failure_; }

    int Read(unsigned char* buffer, size_t size, size_t* sizeRead) {
        *sizeRead = 0;
        dropBehind();
        if (pos_ == text_.size() && !more()) return failure_ ? 0 : 1;
        size_t limit = pos_ + std::min(size, text_.size() - pos_);
        if (stopAt_ != kNone && pos_ < stopAt_) {
            limit = std::min(limit, stopAt_);
        } else {
            bool atLineStart = pos_ == 0 || text_[pos_ - 1] == '\n';
            for (size_t line = atLineStart ? pos_ : nextLine(pos_, limit); line < limit; line = nextLine(line, limit)) {
                while (text_.size() - line < 3 && more()) {}
                if (!startsDocumentMarker(line)) continue;
                size_t markerEnd = nextLine(line, text_.size());
                while (markerEnd == kNone && more()) markerEnd = nextLine(line, text_.size());
                stopAt_ = markerEnd == kNone ? text_.size() : markerEnd;
                limit = std::min(limit, stopAt_);
                break;
            }
            if (failure_) return 0;
        }
        size_t n = limit - pos_;
        std::memcpy(buffer, text_.data() + pos_, n);
        pos_ += n;
        *sizeRead = n;
        return 1;
    }

private:
    static constexpr size_t kNone = SIZE_MAX;
    static constexpr size_t kChunk = 65536;
    // What a window keeps behind the parser: far more than libyaml holds in its
    // buffers, so the place of any error it reports is still in the text.
    static constexpr size_t kKeptBehind = size_t{256} * 1024;

    // Reads one more piece; false at the end of the input, on an error, or at the bound.
    bool more() {
        if (eof_ || failure_) return false;
        uint64_t had = droppedBytes_ + store_->size();
        if (had >= maxBytes_) {
            failure_ = "the job file is larger than " + sizeText(maxBytes_) +
                       " before its first document ends, the most read for one document; is it the right file?";
            return false;
        }
        size_t want = std::min<uint64_t>(kChunk, maxBytes_ - had);
        size_t size = store_->size();
        // Called from inside libyaml: nothing may be thrown through it.
        try {
            store_->resize(size + want);
        } catch (const std::bad_alloc&) {
            failure_ = "out of memory while reading the job file";
            return false;
        }
        auto [n, err] = reader_->Read(store_->data() + size, want);
        store_->resize(size + n);
        text_ = *store_;
        if (err) failure_ = err->Text();
        else if (n == 0) eof_ = true;
        return n > 0 && !err;
    }

    // In a window, drops whole lines well behind the parser, looking once per
    // kKeptBehind bytes read (a line longer than that is kept until it ends).
    // Only called between reads, while no offset into the text is held elsewhere.
    // The byte before pos_ is always kept: it tells whether pos_ starts a line.
    void dropBehind() {
        if (keepAll_ || !store_ || pos_ < nextDrop_) return;
        nextDrop_ = pos_ + kKeptBehind;
        size_t nl = text_.substr(0, pos_ - 1).find('\n', pos_ - kKeptBehind);
        if (nl == std::string_view::npos) return;
        size_t cut = nl + 1;
        nextDrop_ -= cut;
        droppedLines_ += static_cast<uint64_t>(std::count(text_.begin(), text_.begin() + cut, '\n'));
        droppedBytes_ += cut;
        store_->erase(0, cut);
        text_ = *store_;
        pos_ -= cut;
        if (stopAt_ != kNone) stopAt_ -= cut;
    }

    static std::string sizeText(uint64_t bytes) {
        if (bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
        return std::to_string(bytes) + " bytes";
    }

    bool startsDocumentMarker(size_t p) const {
        return text_.size() - p >= 3 && (text_.compare(p, 3, "---") == 0 || text_.compare(p, 3, "...") == 0);
    }

    // The start of the line after p, or kNone when it is not before limit.
    size_t nextLine(size_t p, size_t limit) const {
        size_t nl = text_.find('\n', p);
        return nl == std::string_view::npos || nl + 1 > limit ? kNone : nl + 1;
    }

    std::string_view text_;
    Reader* reader_ = nullptr;
    std::string* store_ = nullptr;
    uint64_t maxBytes_ = 0;
    bool keepAll_ = true;
    uint64_t droppedBytes_ = 0;
    uint64_t droppedLines_ = 0;
    size_t nextDrop_ = 2 * kKeptBehind;
    size_t pos_ = 0;
    size_t stopAt_ = kNone;
    bool eof_ = false;
    std::optional<std::string> failure_;
};

namespace {

int readInput(void* data, unsigned char* buffer, size_t size, size_t* sizeRead) {
    return static_cast<Source*>(data)->Read(buffer, size, sizeRead);
}

class Builder {
public:
    Builder(Arena& arena, size_t& nodes, Source& source, const Limits& limits, PairVisitor* rootPairs)
        : arena_(arena), nodes_(nodes), source_(source), limits_(limits), rootPairs_(rootPairs) {}

    Result<const Node*> run() {
        yaml_parser_t parser;
        if (!yaml_parser_initialize(&parser)) return Error("cannot start the YAML reader");
        // Given back on every way out: a job's decoding, called from the
        // loop, may throw.
        struct Release {
            yaml_parser_t& parser;
            ~Release() { yaml_parser_delete(&parser); }
        } release{parser};
        yaml_parser_set_input(&parser, readInput, &source_);
        return loop(parser);
    }

private:
    Result<const Node*> loop(yaml_parser_t& parser) {
        while (!root_ && !error_) {
            yaml_event_t event;
            if (!yaml_parser_parse(&parser, &event)) return Error(std::vector<Problem>{parserError(parser)});
            struct Release {
                yaml_event_t& event;
                ~Release() { yaml_event_delete(&event); }
            } release{event};
            switch (event.type) {
            case YAML_STREAM_END_EVENT: return Error(std::vector<Problem>{{0, 0, "EOF"}});
            case YAML_SCALAR_EVENT: scalar(event); break;
            case YAML_SEQUENCE_START_EVENT:
                startCollection(event, Kind::Sequence, event.data.sequence_start.anchor, event.data.sequence_start.tag,
                                event.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE);
                break;
            case YAML_MAPPING_START_EVENT:
                startCollection(event, Kind::Mapping, event.data.mapping_start.anchor, event.data.mapping_start.tag,
                                event.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE);
                break;
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT: endCollection(); break;
            case YAML_ALIAS_EVENT: alias(event); break;
            default: break;
            }
        }
        if (error_) return Error(std::vector<Problem>{*error_});
        if (root_->expanded > expandedLimit())
            return Error(std::vector<Problem>{
                {root_->line, root_->column,
                 "too many nodes produced through aliases (more than " + std::to_string(expandedLimit()) + ")"}});
        for (auto [key, value] : held_) rootPairs_->Pair(*key, *value);
        return root_;
    }

    // Counts the entries a merge copies in; false (with the error) past the limit.
    bool countMergeCopies(const Node& at, const Node& merged) {
        mergeCopies_ = saturatingAdd(mergeCopies_, merged.size());
        if (mergeCopies_ <= expandedLimit()) return true;
        fail(at, "too many entries produced through merge keys (more than " + std::to_string(expandedLimit()) + ")");
        return false;
    }

    uint64_t expandedLimit() const { return std::max(limits_.minExpandedNodes, limits_.aliasRatio * nodes_); }

    Node* newNode(const yaml_event_t& event, Kind kind, const unsigned char* anchor = nullptr,
                  const unsigned char* tag = nullptr) {
        Node* n;
        if (anchor || tag) {
            struct WithProperties {
                NodeProperties properties;
                Node node;
            };
            static_assert(offsetof(WithProperties, node) == sizeof(NodeProperties));
            auto* w = arena_.Make<WithProperties>();
            w->properties.tag = copyText(tag);
            w->properties.anchor = copyText(anchor);
            n = &w->node;
            n->hasProperties = 1;
            if (anchor) {
                anchors_[w->properties.anchor] = n;
                ++anchorsMade_;
            }
        } else {
            n = arena_.Make<Node>();
        }
        n->kind = kind;
        n->line = static_cast<uint32_t>(event.start_mark.line + 1);
        n->column = static_cast<uint32_t>(event.start_mark.column + 1);
        if (++nodes_ > limits_.maxNodes)
            fail(*n, "the job file holds more than " + std::to_string(limits_.maxNodes) +
                         " YAML nodes before its first document ends, the most read for one document;"
                         " is it the right file?");
        return n;
    }

    std::string_view copyText(const unsigned char* s) {
        if (!s) return {};
        return arena_.Copy(reinterpret_cast<const char*>(s), std::strlen(reinterpret_cast<const char*>(s)));
    }

    void scalar(const yaml_event_t& event) {
        const auto& s = event.data.scalar;
        Node* n = newNode(event, Kind::Scalar, s.anchor, s.tag);
        n->data = arena_.Copy(reinterpret_cast<const char*>(s.value), s.length).data();
        n->length = static_cast<uint32_t>(s.length);
        switch (s.style) {
        case YAML_SINGLE_QUOTED_SCALAR_STYLE: n->style = Style::SingleQuoted; break;
        case YAML_DOUBLE_QUOTED_SCALAR_STYLE: n->style = Style::DoubleQuoted; break;
        case YAML_LITERAL_SCALAR_STYLE: n->style = Style::Literal; break;
        case YAML_FOLDED_SCALAR_STYLE: n->style = Style::Folded; break;
        default: n->style = Style::Plain; break;
        }
        add(n);
    }

    void startCollection(const yaml_event_t& event, Kind kind, const unsigned char* anchor, const unsigned char* tag,
                         bool flow) {
        if (stack_.size() >= limits_.maxDepth) {
            fail(event.start_mark, depthMessage());
            return;
        }
        Node* n = newNode(event, kind, anchor, tag);
        n->style = flow ? Style::Flow : Style::Block;
        n->height = 0;  // marks the node as unfinished until its end event
        stack_.push_back({n, pending_.size()});
        if (streaming()) startRootPair();
    }

    void endCollection() {
        Frame frame = stack_.back();
        stack_.pop_back();
        Node* n = frame.node;
        const Node** first = pending_.data() + frame.start;
        size_t count = pending_.size() - frame.start;
        // A block mapping starts at its first entry, also when an anchor or a
        // tag on an earlier line introduced it.
        if (n->kind == Kind::Mapping && n->style == Style::Block && n->hasProperties && count > 0) {
            n->line = first[0]->line;
            n->column = first[0]->column;
        }
        if (stack_.empty() && rootPairs_ && n->kind == Kind::Mapping) {
            if (!finishRootMapping(n)) return;
        } else if (n->kind == Kind::Mapping) {
            if (!finishMapping(n, first, count)) return;
        } else {
            setChildren(n, first, count, count);
        }
        pending_.resize(frame.start);
        if (!error_) add(n);
    }

    void setChildren(Node* n, const Node* const* items, size_t size, size_t count) {
        const Node** children = arena_.Array<const Node*>(size);
        uint32_t height = 0;
        uint64_t expanded = 1;
        for (size_t i = 0; i < size; ++i) {
            children[i] = items[i];
            height = std::max<uint32_t>(height, items[i]->height);
            expanded = saturatingAdd(expanded, items[i]->expanded);
        }
        n->data = children;
        n->length = static_cast<uint32_t>(count);
        n->height = static_cast<uint16_t>(std::min<uint32_t>(height + 1, UINT16_MAX));
        n->expanded = expanded;
        if (height + 1 > limits_.maxDepth) fail(*n, depthMessage());
    }

    static bool isMergeKey(const Node& key) {
        if (!key.IsScalar()) return false;
        if (!key.Tag().empty()) return CoreTagName(key.Tag()) == "merge";
        return key.style == Style::Plain && key.Text() == "<<";
    }

    // What makes two keys the same key: their text, with every null spelling
    // counting as the empty text. Collections have no identity here.
    static std::optional<std::string_view> keyIdentity(const Node& key) {
        const Node& k = key.Resolved();
        if (!k.IsScalar()) return std::nullopt;
        if (IsNull(k)) return std::string_view();
        return k.Text();
    }

    bool finishMapping(Node* n, const Node** pairs, size_t count) {
        size_t pairCount = count / 2;
        // Kept from one mapping to the next: a file has a mapping every few lines.
        std::vector<const Node*>& merges = merges_;
        std::vector<const Node*>& keep = keep_;  // pairs without merge keys, when there are any
        merges.clear();
        keep.clear();
        bool hasMerge = false;
        for (size_t i = 0; i < pairCount; ++i)
            if (isMergeKey(*pairs[2 * i])) hasMerge = true;

        // Explicit keys must be unique, and so must the merge key.
        KeySet& seen = seen_;
        seen.Clear();
        const Node* mergeKey = nullptr;
        for (size_t i = 0; i < pairCount; ++i) {
            const Node* key = pairs[2 * i];
            const Node* earlier = nullptr;
            std::optional<std::string_view> id;
            if (isMergeKey(*key)) {
                id = "<<";
                earlier = mergeKey;
                mergeKey = key;
            } else if ((id = keyIdentity(*key))) {
                earlier = seen.insert(*id, key, pairCount);
            }
            if (earlier) {
                fail(*key, "key " + Quote(*id) + " already defined at line " + std::to_string(earlier->line));
                return false;
            }
        }
        if (!hasMerge) {
            setChildren(n, pairs, count, pairCount);
            return true;
        }

        for (size_t i = 0; i < pairCount; ++i) {
            const Node* key = pairs[2 * i];
            const Node* value = pairs[2 * i + 1];
            if (!isMergeKey(*key)) {
                keep.push_back(key);
                keep.push_back(value);
                continue;
            }
            if (!mergeSources(*value, merges)) return false;
        }

        // Explicit keys win over merged ones, earlier merged mappings over later ones.
        for (const Node* m : merges) {
            if (!countMergeCopies(*n, *m)) return false;
            for (uint32_t k = 0; k < m->size(); ++k) {
                const Node* key = &m->Key(k);
                auto id = keyIdentity(*key);
                if (id && seen.insert(*id, key, pairCount + m->size())) continue;
                keep.push_back(key);
                keep.push_back(&m->value(k));
            }
        }
        setChildren(n, keep.data(), keep.size(), keep.size() / 2);
        return true;
    }

    // The mappings a merge key's value brings in, appended to merges.
    bool mergeSources(const Node& value, std::vector<const Node*>& merges) {
        const Node& v = value.Resolved();
        if (v.IsMapping()) {
            merges.push_back(&v);
        } else if (v.IsSequence()) {
            for (uint32_t k = 0; k < v.size(); ++k) {
                const Node& m = v.Item(k).Resolved();
                if (!m.IsMapping()) {
                    fail(v.Item(k), "a merge key needs a mapping or a list of mappings");
                    return false;
                }
                merges.push_back(&m);
            }
        } else {
            fail(value, "a merge key needs a mapping or a list of mappings");
            return false;
        }
        return true;
    }

    void alias(const yaml_event_t& event) {
        std::string_view name(reinterpret_cast<const char*>(event.data.alias.anchor));
        auto it = anchors_.find(name);
        if (it == anchors_.end()) {
            fail(event.start_mark, "unknown anchor " + Quote(name) + " referenced");
            return;
        }
        const Node* target = it->second;
        if (target->height == 0) {
            fail(event.start_mark, "anchor " + Quote(name) + " is used inside its own node");
            return;
        }
        Node* n = newNode(event, Kind::Alias);
        n->data = target;
        n->height = target->height;
        n->expanded = target->expanded;
        add(n);
    }

    void add(const Node* n) {
        if (stack_.empty()) {
            root_ = n;
            return;
        }
        pending_.push_back(n);
        if (streaming() && pending_.size() - stack_[0].start == 2) rootPair(pending_[pending_.size() - 2], n);
    }

    // Whether the pairs of the collection being read are the root mapping's,
    // which go to the visitor one by one.
    bool streaming() const {
        return rootPairs_ && stack_.size() == 1 && stack_[0].node->kind == Kind::Mapping && !error_;
    }

    // Where the nodes of the next root pair start, to give them back once
    // the visitor has seen them.
    void startRootPair() {
        pairStart_ = arena_.Position();
        anchorsAtPairStart_ = anchorsMade_;
    }

    // One complete pair of the root mapping: checked for a repeated key as
    // finishMapping does (the failure waits for the mapping's end, where it
    // would have been found), then handed out and dropped. A merge key's
    // pair, and one that made an anchor, stays.
    void rootPair(const Node* key, const Node* value) {
        pending_.resize(stack_[0].start);
        if (rootPairCount_++ == 0) rootFirstKey_ = {key->line, key->column};
        bool keep = anchorsMade_ != anchorsAtPairStart_;
        std::optional<uint32_t> earlier;  // the line of a key this one repeats
        std::string_view id;
        if (isMergeKey(*key)) {
            id = "<<";
            earlier = rootMergeKey_;
            rootMergeKey_ = key->line;
            rootMerges_.push_back({key, value});
            keep = true;
        } else if (auto keyId = keyIdentity(*key)) {
            id = *keyId;
            auto [it, added] = rootKeys_.try_emplace(keyText_.Copy(id.data(), id.size()), key->line);
            if (!added) earlier = it->second;
        }
        if (earlier && !rootDuplicate_)
            rootDuplicate_ = Problem{key->line, key->column,
                                     "key " + Quote(id) + " already defined at line " + std::to_string(*earlier)};
        if (!isMergeKey(*key)) {
            countRootChild(*key);
            countRootChild(*value);
            // A pair that would take the root past a bound is not read until
            // the root's end has shown whether the bound holds after all; nor
            // is any pair after it, so the visitor sees the mapping's order.
            if (rootExpanded_ > expandedLimit() || rootHeight_ + 1 > limits_.maxDepth) holding_ = true;
            if (holding_) {
                held_.push_back({key, value});
                keep = true;
            } else if (!rootDuplicate_) {
                rootPairs_->Pair(*key, *value);
            }
        }
        if (!keep) arena_.Release(pairStart_);
        startRootPair();
    }

    void countRootChild(const Node& child) {
        rootHeight_ = std::max<uint32_t>(rootHeight_, child.height);
        rootExpanded_ = saturatingAdd(rootExpanded_, child.expanded);
    }

    // The end of a root mapping whose pairs went to the visitor: what
    // finishMapping and setChildren check, in their order, and the merged pairs.
    bool finishRootMapping(Node* n) {
        if (n->style == Style::Block && n->hasProperties && rootPairCount_ > 0) {
            n->line = rootFirstKey_.first;
            n->column = rootFirstKey_.second;
        }
        if (rootDuplicate_) {
            fail(rootDuplicate_->line, rootDuplicate_->column, rootDuplicate_->text);
            return false;
        }
        std::vector<const Node*> merges;
        for (auto [key, value] : rootMerges_)
            if (!mergeSources(*value, merges)) return false;
        for (const Node* m : merges) {
            if (!countMergeCopies(*n, *m)) return false;
            for (uint32_t k = 0; k < m->size(); ++k) {
                const Node& key = m->Key(k);
                if (auto id = keyIdentity(key); id && !rootKeys_.try_emplace(*id, key.line).second) continue;
                countRootChild(key);
                countRootChild(m->value(k));
                held_.push_back({&key, &m->value(k)});
            }
        }
        n->data = nullptr;
        n->length = 0;
        n->height = static_cast<uint16_t>(std::min<uint32_t>(rootHeight_ + 1, UINT16_MAX));
        n->expanded = rootExpanded_;
        if (rootHeight_ + 1 > limits_.maxDepth) fail(*n, depthMessage());
        return true;
    }

    std::string depthMessage() const { return "nesting deeper than " + std::to_string(limits_.maxDepth) + " levels"; }

    void fail(const Node& at, std::string text) { fail(at.line, at.column, std::move(text)); }
    void fail(const yaml_mark_t& at, std::string text) {
        fail(static_cast<uint32_t>(at.line + 1), static_cast<uint32_t>(at.column + 1), std::move(text));
    }
    void fail(uint32_t line, uint32_t column, std::string text) {
        if (!error_) error_ = Problem{line, column, std::move(text)};
    }

    // The line and column (in characters) of a byte offset into the input.
    std::pair<uint32_t, uint32_t> placeOfOffset(size_t offset) const {
        std::string_view input = source_.Text();
        auto [droppedBytes, droppedLines] = source_.Dropped();
        offset = offset < droppedBytes ? 0 : std::min<size_t>(offset - droppedBytes, input.size());
        uint32_t line =
            1 + static_cast<uint32_t>(droppedLines + std::count(input.begin(), input.begin() + offset, '\n'));
        size_t lineStart = input.rfind('\n', offset == 0 ? std::string_view::npos : offset - 1);
        lineStart = lineStart == std::string_view::npos || offset == 0 ? 0 : lineStart + 1;
        uint32_t column = 1;
        for (size_t i = lineStart; i < offset; ++i)
            if ((static_cast<unsigned char>(input[i]) & 0xC0) != 0x80) ++column;
        return {line, column};
    }

    // Whether the character at a reader position is a tab, for a clearer
    // message than "cannot start any token" when tabs indent a line.
    bool tabAt(size_t line0, size_t column0) const {
        std::string_view input_ = source_.Text();
        uint64_t droppedLines = source_.Dropped().second;
        if (line0 < droppedLines) return false;
        size_t pos = 0;
        for (size_t l = droppedLines; l < line0; ++l) {
            pos = input_.find('\n', pos);
            if (pos == std::string_view::npos) return false;
            ++pos;
        }
        for (size_t c = 0; c < column0 && pos < input_.size(); ++pos)
            if ((static_cast<unsigned char>(input_[pos]) & 0xC0) != 0x80) ++c;
        while (pos < input_.size() && (static_cast<unsigned char>(input_[pos]) & 0xC0) == 0x80) ++pos;
        return pos < input_.size() && input_[pos] == '\t';
    }

    Problem parserError(const yaml_parser_t& p) const {
        std::string problem = p.problem ? p.problem : "cannot read the YAML text";
        switch (p.error) {
        case YAML_MEMORY_ERROR: return {0, 0, "out of memory while reading YAML"};
        case YAML_READER_ERROR: {
            // Our own reading stopped: say why, not libyaml's "input error".
            if (source_.Failure()) return {0, 0, *source_.Failure()};
            std::string text = problem;
            if (p.problem_value != -1) {
                char buf[16];
                (void)std::snprintf(buf, sizeof buf, " (#x%X)", static_cast<unsigned>(p.problem_value));  // fits
                text += buf;
            }
            auto [line, column] = placeOfOffset(p.problem_offset);
            return {line, column, text};
        }
        default: {
            uint32_t line = static_cast<uint32_t>(p.problem_mark.line + 1);
            uint32_t column = static_cast<uint32_t>(p.problem_mark.column + 1);
            if (tabAt(p.problem_mark.line, p.problem_mark.column))
                return {line, column, "found a tab character; indent with spaces"};
            std::string text = problem;
            if (p.context) {
                text += " (";
                text += p.context;
                if (p.context_mark.line != p.problem_mark.line || p.context_mark.column != p.problem_mark.column)
                    text += " that starts at line " + std::to_string(p.context_mark.line + 1);
                text += ")";
            }
            return {line, column, text};
        }
        }
    }

    // Keys seen in one mapping: a short list scanned in order, or a hash map
    // once the mapping is large. One set serves every mapping in turn, so its
    // room is made once.
    class KeySet {
    public:
        void Clear() {
            small_.clear();
            if (inBig_) big_.clear();
            inBig_ = false;
        }
        // Returns the earlier key with this identity, or records it and returns null.
        const Node* insert(std::string_view id, const Node* key, size_t expected) {
            if (!inBig_ && small_.size() == kScanned) {
                inBig_ = true;
                big_.reserve(expected);
                for (auto& [k, n] : small_) big_.emplace(k, n);
            }
            if (inBig_) {
                auto [it, inserted] = big_.emplace(id, key);
                return inserted ? nullptr : it->second;
            }
            for (const auto& [k, n] : small_)
                if (k == id) return n;
            small_.emplace_back(id, key);
            return nullptr;
        }

    private:
        // A job body has at most a score of keys: scanning them costs less than hashing.
        static constexpr size_t kScanned = 24;
        std::vector<std::pair<std::string_view, const Node*>> small_;
        bool inBig_ = false;
        std::unordered_map<std::string_view, const Node*> big_;
    };

    struct Frame {
        Node* node;
        size_t start;
    };

    Arena& arena_;
    size_t& nodes_;
    Source& source_;
    Limits limits_;
    std::vector<Frame> stack_;
    std::vector<const Node*> pending_;
    std::unordered_map<std::string_view, const Node*> anchors_;
    const Node* root_ = nullptr;
    std::optional<Problem> error_;
    uint64_t mergeCopies_ = 0;
    // finishMapping's scratch.
    KeySet seen_;
    std::vector<const Node*> merges_;
    std::vector<const Node*> keep_;

    // A root mapping read pair by pair (rootPairs_ given).
    PairVisitor* rootPairs_ = nullptr;
    Arena keyText_;                                            // the root's keys outlive their nodes
    std::unordered_map<std::string_view, uint32_t> rootKeys_;  // key -> its line
    std::optional<uint32_t> rootMergeKey_;                     // the line of "<<"
    std::vector<std::pair<const Node*, const Node*>> rootMerges_;
    std::optional<Problem> rootDuplicate_;
    // Pairs kept for the visitor until the whole document has passed its checks.
    std::vector<std::pair<const Node*, const Node*>> held_;
    bool holding_ = false;
    std::pair<uint32_t, uint32_t> rootFirstKey_;
    size_t rootPairCount_ = 0;
    uint32_t rootHeight_ = 0;
    uint64_t rootExpanded_ = 1;
    Arena::Mark pairStart_;
    size_t anchorsMade_ = 0;
    size_t anchorsAtPairStart_ = 0;
};

}  // namespace

Result<Document> Document::Parse(std::string_view text, const Limits& limits) {
    Source source(text);
    return parse(source, limits, nullptr);
}

Result<Document> Document::Parse(Reader& input, std::string& text, const Limits& limits) {
    Source source(input, text, limits.maxInputBytes, TextKept::All);
    return parse(source, limits, nullptr);
}

Result<Document> Document::Parse(std::string_view text, const Limits& limits, PairVisitor& rootPairs) {
    Source source(text);
    return parse(source, limits, &rootPairs);
}

Result<Document> Document::Parse(Reader& input, std::string& text, const Limits& limits, PairVisitor& rootPairs,
                                 TextKept kept) {
    Source source(input, text, limits.maxInputBytes, kept);
    return parse(source, limits, &rootPairs);
}

Result<Document> Document::parse(Source& source, const Limits& limits, PairVisitor* rootPairs) {
    Document doc;
    Builder builder(doc.arena_, doc.nodes_, source, limits, rootPairs);
    auto root = builder.run();
    if (!root.ok()) return root.error();
    doc.root_ = *root;
    return doc;
}

}  // namespace tw::yaml
