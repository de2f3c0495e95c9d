/*
 * Turns the YAML node tree of a job file into job records. The two loaders at the end pass a
 * visitor to the parser; the visitor gets one name and body at a time and sends the body through
 * DecodeJob, DecodeOriginJob and DecodeField to the helper for the member's type. One Decoder
 * serves the whole file: type errors pile up in it while decoding goes on, and a step learns
 * whether it was clean by comparing their count before and after. The first fatal failure is kept
 * apart and ends the loops that can meet one. The visitor's Finish runs after the parse and
 * returns either the jobs or the errors.
 */
#include "model/decode.h"

#include <memory>
#include <span>
#include <type_traits>
#include <variant>

#include "base/quote.h"
#include "model/job_fields.h"
#include "model/load.h"
#include "yaml/document.h"
#include "yaml/resolve.h"

namespace tw::model {

using yaml::Node;

namespace {

// Names the kind of a collection but quotes a scalar, cut to at most 40 bytes so that a long
// script cannot flood the message.
std::string describe(const Node& node) {
    const Node& n = node.Resolved();
    if (n.IsSequence()) return "a list";
    if (n.IsMapping()) return "a mapping";
    constexpr size_t kMax = 40;
    std::string_view t = n.Text();
    std::string out = "\"";
    if (t.size() <= kMax) {
        out += t;
    } else {
        // t[cut] is the first byte dropped. While it is a UTF-8 continuation byte the cut would
        // split a character, so it moves back. With a two-byte character at bytes 39 and 40, cut
        // goes from 40 to 39, where the lead byte stops it, and 39 bytes are kept.
        size_t cut = kMax;
        while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) --cut;
        out += t.substr(0, cut);
        out += "...";
    }
    out += '"';
    return out;
}

// The text of a scalar key, or nullopt for a collection used as a key.
std::optional<std::string_view> keyText(const Node& key) {
    const Node& k = key.Resolved();
    if (!k.IsScalar()) return std::nullopt;
    // A null key counts as the empty text, so nullopt is left to mean a collection.
    if (yaml::IsNull(k)) return std::string_view();
    return k.Text();
}

// The table entry of a key, or null for any other key (the alias included).
const JobField* jobField(const Node& key) {
    auto text = keyText(key);
    return text ? FindJobField(*text) : nullptr;
}

// A collection used as a key gives nullopt, which compares unequal to the alias.
bool isJobsPreAlias(const Node& key) { return keyText(key) == kJobsPreAlias; }

}  // namespace

// Records the error and returns, so the caller must leave the bad value out itself and can go on
// to find more. The place is that of the node as passed, while describe looks at what it resolves
// to; callers therefore pass the unresolved node.
void Decoder::TypeError(const Node& node, std::string_view expected, std::string_view context) {
    std::string msg = "expected ";
    msg += expected;
    msg += ", found " + describe(node);
    if (!context.empty()) {
        msg += " (in " + Quote(context) + ")";
    }
    typeErrors_.push_back({node.line, node.column, std::move(msg)});
}

// The first failure wins; later ones are dropped. The job named is the one last given to SetJob,
// so a failure inside an "overwrite" body names the job around it.
void Decoder::Fail(const Node& at, std::string message, std::string_view argument) {
    if (fatal_) return;
    // Name what the message is about; the place alone may sit in an anchor far away.
    std::string about;
    if (!job_.empty()) about = "job " + Quote(job_);
    if (!argument.empty()) about += (about.empty() ? "" : ", ") + std::string("argument ") + Quote(argument);
    if (!about.empty()) message = about + ": " + message;
    fatal_ = Problem{at.line, at.column, std::move(message)};
}

// Takes a scalar of any style or tag, so an unquoted 8080 becomes the text "8080". A null empties
// out, whereas Boolean and the list and map helpers leave theirs untouched on null. A collection
// is reported and out keeps its value.
void Decoder::Text(const Node& node, std::string& out, std::string_view context) {
    const Node& n = node.Resolved();
    if (!n.IsScalar()) return TypeError(node, "a text", context);
    if (yaml::IsNull(n)) {
        out.clear();
        return;
    }
    out.assign(n.Text());
}

void Decoder::Boolean(const Node& node, bool& out, std::string_view context) {
    const Node& n = node.Resolved();
    if (n.IsScalar()) {
        if (yaml::IsNull(n)) return;
        // A quoted "true" is a text, not a boolean; so is anything tagged otherwise.
        bool untypedPlain = n.Tag().empty() && n.style == yaml::Style::Plain;
        // An explicit bool tag is enough even on a quoted scalar. A word that ParseBoolWord does
        // not know falls through to the type error, and out keeps its value.
        if (untypedPlain || yaml::CoreTagName(n.Tag()) == "bool") {
            if (auto b = yaml::ParseBoolWord(n.Text())) {
                out = *b;
                return;
            }
        }
    }
    TypeError(node, "a boolean", context);
}

void Decoder::TextList(const Node& node, Optional<StringList>& out, std::string_view context) {
    list(node, out, context, false);
}

void Decoder::Entries(const Node& node, Optional<StringList>& out, std::string_view context) {
    list(node, out, context, true);
}

// A null leaves out unset, which differs from an empty list: that one sets it. An item that is
// null or of the wrong kind keeps its slot as an empty text, so texts and lines stay matched by
// index and later items are still checked.
void Decoder::list(const Node& node, Optional<StringList>& out, std::string_view context, bool withLines) {
    const Node& n = node.Resolved();
    if (yaml::IsNull(n)) return;
    if (!n.IsSequence()) return TypeError(node, "a list", context);
    // The views point into the tree, which outlives this call; the list copies them.
    texts_.assign(n.size(), std::string_view());
    lines_.clear();
    for (uint32_t i = 0; i < n.size(); ++i) {
        const Node& item = n.Item(i);
        // The line is that of the item as it stands in this list, not of the node it resolves to.
        if (withLines) lines_.push_back(item.line);
        const Node& r = item.Resolved();
        if (!r.IsScalar()) TypeError(item, "a text", context);
        else if (!yaml::IsNull(r)) texts_[i] = r.Text();
    }
    out = StringList::WithLines(texts_, withLines ? std::span<const uint32_t>(lines_) : std::span<const uint32_t>());
}

// Expects a resolved mapping. A pair with a bad name or value is reported and skipped, so out may
// hold fewer pairs than the mapping; the recorded error is what keeps such a map from being used.
void Decoder::fillVariableMap(const Node& mapping, PackedVariableMap& out, std::string_view context) {
    std::vector<PackedVariableMap::value_type>& pairs = pairs_;
    pairs.clear();
    for (uint32_t i = 0; i < mapping.size(); ++i) {
        auto name = keyText(mapping.Key(i));
        if (!name) {
            TypeError(mapping.Key(i), "a variable name", context);
            continue;
        }
        const Node& value = mapping.value(i).Resolved();
        if (!value.IsScalar()) {
            // The context here is the variable's own name, which tells more than the name of the
            // mapping around it.
            TypeError(mapping.value(i), "a text", *name);
            continue;
        }
        // The views point into the tree, which outlives this call.
        pairs.emplace_back(*name, yaml::IsNull(value) ? std::string_view() : value.Text());
    }
    out = PackedVariableMap::FromPairs(std::span(pairs));
}

// An empty mapping sets out to an empty map, while a null leaves it as it was.
void Decoder::DecodeVariableMap(const Node& node, Optional<PackedVariableMap>& out, std::string_view context) {
    const Node& n = node.Resolved();
    if (yaml::IsNull(n)) return;
    if (!n.IsMapping()) return TypeError(node, "a mapping", context);
    PackedVariableMap map;
    fillVariableMap(n, map, context);
    out = std::move(map);
}

void Decoder::DecodeVariableMapList(const Node& node, Optional<std::vector<PackedVariableMap>>& out,
                                    std::string_view context) {
    const Node& n = node.Resolved();
    if (yaml::IsNull(n)) return;
    if (!n.IsSequence()) return TypeError(node, "a list", context);
    // Sized up front, so an entry that is null or of the wrong kind stays an empty map at its own
    // index.
    std::vector<PackedVariableMap> list(n.size());
    for (uint32_t i = 0; i < n.size(); ++i) {
        const Node& item = n.Item(i).Resolved();
        if (yaml::IsNull(item)) continue;  // a null entry is an empty map
        if (!item.IsMapping()) {
            TypeError(n.Item(i), "a mapping", context);
            continue;
        }
        fillVariableMap(item, list[i], context);
    }
    out = std::move(list);
}

// Expects a resolved mapping, which DecodeField has checked. Unknown keys are ignored. The helpers
// called here record type errors but never a fatal failure, so the loop need not ask Failed().
void Decoder::DecodeShell(const Node& node, Shell& shell) {
    for (uint32_t i = 0; i < node.size(); ++i) {
        auto key = keyText(node.Key(i));
        if (!key) continue;
        const Node& v = node.value(i);
        if (*key == "type") Text(v, shell.Type, "type");
        else if (*key == "image") Text(v, shell.Image, "image");
        else if (*key == "uidGid") Text(v, shell.UidGid, "uidGid");
        else if (*key == "bootCommand") TextList(v, shell.BootCommand, "bootCommand");
        else if (*key == "server") Text(v, shell.Server, "server");
        else if (*key == "interactive") Boolean(v, shell.Interactive, "interactive");
    }
}

// The loop asks Failed() because an "overwrite" body is a whole job body, whose arguments can fail
// for good. Such a body can also hold conditionals of its own, which brings decoding back here.
void Decoder::DecodeConditional(const Node& node, Conditional& conditional) {
    for (uint32_t i = 0; i < node.size() && !Failed(); ++i) {
        auto key = keyText(node.Key(i));
        if (!key) continue;
        const Node& v = node.value(i);
        if (*key == "if") {
            DecodeVariableMapList(v, conditional.If, "if");
        } else if (*key == "overwrite") {
            const Node& body = v.Resolved();
            if (yaml::IsNull(body)) continue;
            if (!body.IsMapping()) {
                TypeError(v, "a mapping", "overwrite");
                continue;
            }
            // A null body has left the loop step above, so Overwrite stays unset for it; an empty
            // mapping gives a job with nothing filled in.
            auto job = std::make_shared<Job>();
            DecodeJob(v, *job, "overwrite");
            conditional.Overwrite = std::move(job);
        }
    }
}

void Decoder::DecodeConditionalList(const Node& node, Optional<std::vector<std::shared_ptr<Conditional>>>& out) {
    const Node& r = node.Resolved();
    if (yaml::IsNull(r)) return;
    if (!r.IsSequence()) return TypeError(node, "a list", "conditional");
    // Slots start as null pointers. A null entry and one of the wrong kind both stay so, but the
    // second also records a type error.
    std::vector<std::shared_ptr<Conditional>> list(r.size());
    for (uint32_t k = 0; k < r.size() && !Failed(); ++k) {
        const Node& item = r.Item(k).Resolved();
        if (yaml::IsNull(item)) continue;  // kept as a null entry
        if (!item.IsMapping()) {
            TypeError(r.Item(k), "a mapping", "conditional");
            continue;
        }
        list[k] = std::make_shared<Conditional>();
        DecodeConditional(item, *list[k]);
    }
    out = std::move(list);
}

// The table entry holds a pointer to a member of Job, and std::visit runs the lambda for that
// member's type. The branch is picked at compile time, and the assertion in the last one stops the
// build when the table gains a type with no branch.
void Decoder::DecodeField(const Node& v, Job& job, const JobField& field) {
    const Node& r = v.Resolved();
    const std::string_view key = field.key;
    auto decode = [&](auto member) {
        auto& value = job.*member;
        using T = std::remove_cvref_t<decltype(value)>;
        if constexpr (std::is_same_v<T, Optional<Shell>>) {
            // Checked before emplace, so a null leaves the shell unset, while an empty mapping
            // creates one.
            if (yaml::IsNull(r)) return;
            if (!r.IsMapping()) return TypeError(v, "a mapping", key);
            DecodeShell(r, value.emplace());
        } else if constexpr (std::is_same_v<T, Optional<std::vector<PackedVariableMap>>>) {
            DecodeVariableMapList(v, value, key);
        } else if constexpr (std::is_same_v<T, Optional<std::vector<std::shared_ptr<Conditional>>>>) {
            DecodeConditionalList(v, value);
        } else if constexpr (std::is_same_v<T, bool>) {
            Boolean(v, value, key);
        } else if constexpr (std::is_same_v<T, std::string>) {
            Text(v, value, key);
        } else if constexpr (std::is_same_v<T, Optional<StringList>>) {
            if (field.entries) return Entries(v, value, key);
            TextList(v, value, key);
        } else if constexpr (std::is_same_v<T, Optional<PackedVariableMap>>) {
            DecodeVariableMap(v, value, key);
        } else {
            static_assert(std::is_same_v<T, Optional<ArgumentMap>>);
            // The null must be caught here: DecodeArgumentMap treats anything but a mapping, null
            // included, as fatal.
            if (yaml::IsNull(r)) return;
            DecodeArgumentMap(v, value.emplace());
        }
    };
    std::visit(decode, field.member);
}

// Expects a resolved mapping. Type errors do not end the loop, so one pass reports those of
// several fields; a fatal failure does.
void Decoder::DecodeOriginJob(const Node& node, OriginJob& job) {
    for (uint32_t i = 0; i < node.size() && !Failed(); ++i) {
        // The alias is read by the Job hook; other unknown keys are ignored.
        if (const JobField* field = jobField(node.Key(i))) DecodeField(node.value(i), job, *field);
    }
}

// Decodes into a fresh record and moves it over only at the end, so job is unchanged when its body
// has an error.
void Decoder::DecodeJob(const Node& node, Job& job, std::string_view context) {
    const Node& n = node.Resolved();
    if (!n.IsMapping()) return TypeError(node, "a mapping", context);

    // The list also holds errors of earlier jobs, so the count matters, not emptiness: with 2
    // errors from before, this body is clean if there are still 2 afterwards.
    size_t errorsBefore = typeErrors_.size();
    OriginJob origin;
    DecodeOriginJob(n, origin);
    if (Failed() || typeErrors_.size() != errorsBefore) return;

    // A second look at the same body, for the old name of "jobs:pre" only.
    Optional<StringList> jobs;
    // Kept to place the failure at the alias. A null value leaves jobs unset, so a bare alias key
    // next to "jobs:pre" is not refused.
    const Node* jobsKey = nullptr;
    for (uint32_t i = 0; i < n.size(); ++i) {
        if (!isJobsPreAlias(n.Key(i))) continue;
        TextList(n.value(i), jobs, kJobsPreAlias);
        jobsKey = &n.Key(i);
    }
    if (typeErrors_.size() != errorsBefore) return;
    // Presence counts, not content: "jobs: []" next to "jobs:pre" is refused too.
    if (jobs && jobsKey && origin.JobsPre) return Fail(*jobsKey, "jobs and jobs:pre are mutually exclusive");

    // The move below replaces the whole record, so the caller's name is set aside and put back.
    std::string name = std::move(job.Name);
    static_cast<Job&>(job) = std::move(static_cast<Job&>(origin));
    job.Name = std::move(name);
    if (jobs) job.JobsPre = std::move(jobs);
}

// On false, out is untouched and no type error remains; the caller reports one fatal failure in
// their place.
bool Decoder::DecodeMultiType(const Node& node, decoderMultiType& out) {
    const Node& n = node.Resolved();
    if (n.IsScalar()) {
        // A null value is the short form with an empty description.
        out.text = yaml::IsNull(n) ? std::string() : std::string(n.Text());
        // The scalar is the description. With no default and no allowed values, the check in
        // DecodeArgumentMap passes over this definition.
        out.definition = ArgumentDefinition{out.text, "", std::nullopt};
        out.shortForm = true;
        return true;
    }
    if (!n.IsMapping()) return false;

    // The full form must decode cleanly; its own errors are not passed on.
    const size_t errorsBefore = typeErrors_.size();
    ArgumentDefinition def;
    for (uint32_t i = 0; i < n.size(); ++i) {
        auto key = keyText(n.Key(i));
        if (!key) continue;
        const Node& v = n.value(i);
        if (*key == "description") Text(v, def.Description, "description");
        else if (*key == "default") Text(v, def.Default, "default");
        else if (*key == "allowed") TextList(v, def.Allowed, "allowed");
    }
    const bool clean = typeErrors_.size() == errorsBefore;
    // Drops just the errors added by this value; those recorded before it stay.
    typeErrors_.resize(errorsBefore);
    if (!clean) return false;
    out.definition = std::move(def);
    out.shortForm = false;
    return true;
}

// Works in two passes: first it decodes the definitions, then it checks each default against its
// allowed values. Either pass stops at its first failure.
void Decoder::DecodeArgumentMap(const Node& node, ArgumentMap& arguments) {
    const Node& n = node.Resolved();
    arguments.clear();
    if (!n.IsMapping()) return Fail(node, "failed to unmarshal arguments");
    arguments.reserve(n.size());
    for (uint32_t i = 0; i < n.size(); ++i) {
        auto name = keyText(n.Key(i));
        decoderMultiType value;
        if (!name) return Fail(n.Key(i), "failed to unmarshal arguments");
        if (!DecodeMultiType(n.value(i), value)) return Fail(n.value(i), "failed to unmarshal arguments", *name);
        arguments[std::string(*name)] = std::make_shared<ArgumentDefinition>(std::move(value.definition));
    }
    // Keys of a mapping are unique, so the definitions are in the order of the keys.
    for (uint32_t i = 0; i < arguments.size(); ++i) {
        // Index i names the same argument in the map and in the node, which is how the failure
        // below finds its place.
        const ArgumentDefinition& def = *(arguments.begin() + i)->second;
        // The check needs both a default and a non-empty allowed list. The comparison is of exact
        // text: default "dev" with allowed "test" and "prod" fails, and so does "Prod".
        if (def.Default.empty() || !def.Allowed || def.Allowed->empty()) continue;
        bool allowed = false;
        for (const auto& a : *def.Allowed)
            if (a == def.Default) allowed = true;
        if (allowed) continue;
        // The report points at the default as written, or at the value that holds it.
        const Node* at = &n.value(i);
        const Node& v = n.value(i).Resolved();
        for (uint32_t k = 0; v.IsMapping() && k < v.size(); ++k)
            if (keyText(v.Key(k)) == "default") at = &v.value(k);
        // The line in the message is that of the arguments mapping; the problem itself is placed
        // at the default.
        return Fail(*at, "default value is not in allowed values (line " + std::to_string(n.line) + ")",
                    (arguments.begin() + i)->first);
    }
}

namespace {

// Decodes each job as soon as the parser has read it, so the file is never
// held as a whole tree beside its jobs.
class JobFileDecoder : public yaml::PairVisitor {
public:
    explicit JobFileDecoder(std::vector<std::string>* order) : order_(order) {}

    void Pair(const Node& key, const Node& body) override {
        // The parser may go on delivering pairs after a fatal failure; they are ignored.
        if (decoder_.Failed()) return;
        auto name = keyText(key);
        if (!name) {
            decoder_.TypeError(key, "a job name", "");
            return;
        }
        // The entry is made before the body is looked at, so a job with a null body still exists,
        // with nothing filled in.
        Job& job = jobs_[std::string(*name)];
        if (order_) order_->emplace_back(*name);
        if (yaml::IsNull(body)) return;  // "build:" alone is an empty job
        // Must come before DecodeJob, or a failure would name the previous job.
        decoder_.SetJob(*name);
        decoder_.DecodeJob(body, job, *name);
    }

    // A parse error comes first, then the fatal failure, then the collected type errors. Jobs are
    // returned when there is none of these, and are moved out, so call this once.
    Result<JobMap> Finish(const Result<yaml::Document>& doc) {
        if (!doc.ok()) {
            // Names were added while the parse ran, so after a parse error they would describe a
            // file read only in part. Decoding errors leave them in place.
            if (order_) order_->clear();
            return doc.error();
        }
        const Node& root = doc->Root();
        const Node& r = root.Resolved();
        // An explicit empty document ("---" alone) holds no jobs; a mapping
        // went through Pair.
        if (!yaml::IsNull(r) && !r.IsMapping()) decoder_.TypeError(root, "a mapping of job names to jobs", "");
        if (decoder_.Failed()) return Error(std::vector<Problem>{*decoder_.Fatal()});
        if (!decoder_.TypeErrors().empty()) return Error(decoder_.TypeErrors());
        return std::move(jobs_);
    }

private:
    Decoder decoder_;
    JobMap jobs_;
    std::vector<std::string>* order_;
};

}  // namespace

// The parse calls Pair as it goes and is complete before Finish is entered, so Finish sees the
// outcome of each pair delivered.
Result<JobMap> LoadJobFile(std::string_view data) {
    JobFileDecoder decoder(nullptr);
    return decoder.Finish(yaml::Document::Parse(data, {}, decoder));
}

// Names are appended to order in the order the pairs arrive, after whatever it already holds; it
// may be null when the caller does not need them.
Result<JobMap> LoadJobFile(Reader& input, std::string& text, std::vector<std::string>* order, yaml::TextKept kept) {
    JobFileDecoder decoder(order);
    return decoder.Finish(yaml::Document::Parse(input, text, {}, decoder, kept));
}

}  // namespace tw::model
