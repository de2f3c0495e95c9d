#include "model/decode.h"

#include <memory>
#include <type_traits>
#include <variant>

#include "model/job_fields.h"
#include "model/load.h"
#include "yaml/document.h"
#include "yaml/resolve.h"

namespace tw::model {

using yaml::Node;

namespace {

std::string describe(const Node& node) {
    const Node& n = node.resolved();
    if (n.isSequence()) return "a list";
    if (n.isMapping()) return "a mapping";
    constexpr size_t kMax = 40;
    std::string_view t = n.text();
    std::string out = "\"";
    if (t.size() <= kMax) {
        out += t;
    } else {
        size_t cut = kMax;
        while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) --cut;
        out += t.substr(0, cut);
        out += "...";
    }
    out += '"';
    return out;
}

std::string quote(std::string_view s) {
    std::string out = "\"";
    out += s;
    out += '"';
    return out;
}

// The text of a scalar key, or nullopt for a collection used as a key.
std::optional<std::string_view> keyText(const Node& key) {
    const Node& k = key.resolved();
    if (!k.isScalar()) return std::nullopt;
    if (yaml::IsNull(k)) return std::string_view();
    return k.text();
}

// The table entry of a key, or null for any other key (the alias included).
const JobField* jobField(const Node& key) {
    auto text = keyText(key);
    return text ? FindJobField(*text) : nullptr;
}

bool isJobsPreAlias(const Node& key) { return keyText(key) == kJobsPreAlias; }

}  // namespace

void Decoder::typeError(const Node& node, std::string_view expected, std::string_view context) {
    std::string msg = "expected ";
    msg += expected;
    msg += ", found " + describe(node);
    if (!context.empty()) {
        msg += " (in " + quote(context) + ")";
    }
    typeErrors_.push_back({node.line, node.column, std::move(msg)});
}

void Decoder::fail(const Node& at, std::string message, std::string_view argument) {
    if (fatal_) return;
    // Name what the message is about; the place alone may sit in an anchor far away.
    std::string about;
    if (!job_.empty()) about = "job " + quote(job_);
    if (!argument.empty()) about += (about.empty() ? "" : ", ") + std::string("argument ") + quote(argument);
    if (!about.empty()) message = about + ": " + message;
    fatal_ = Problem{at.line, at.column, std::move(message)};
}

void Decoder::text(const Node& node, std::string& out, std::string_view context) {
    const Node& n = node.resolved();
    if (!n.isScalar()) return typeError(node, "a text", context);
    if (yaml::IsNull(n)) {
        out.clear();
        return;
    }
    out.assign(n.text());
}

void Decoder::boolean(const Node& node, bool& out, std::string_view context) {
    const Node& n = node.resolved();
    if (n.isScalar()) {
        if (yaml::IsNull(n)) return;
        // A quoted "true" is a text, not a boolean; so is anything tagged otherwise.
        bool untypedPlain = n.tag().empty() && n.style == yaml::Style::Plain;
        if (untypedPlain || yaml::CoreTagName(n.tag()) == "bool") {
            if (auto b = yaml::ParseBoolWord(n.text())) {
                out = *b;
                return;
            }
        }
    }
    typeError(node, "a boolean", context);
}

void Decoder::textList(const Node& node, std::optional<StringList>& out, std::string_view context) {
    const Node& n = node.resolved();
    if (yaml::IsNull(n)) return;
    if (!n.isSequence()) return typeError(node, "a list", context);
    StringList list(n.size());
    for (uint32_t i = 0; i < n.size(); ++i) text(n.item(i), list[i], context);
    out = std::move(list);
}

void Decoder::entries(const Node& node, std::optional<StringList>& out, std::vector<uint32_t>& lines,
                      std::string_view context) {
    textList(node, out, context);
    const Node& n = node.resolved();
    lines.clear();
    if (out && n.isSequence())
        for (uint32_t i = 0; i < n.size(); ++i) lines.push_back(n.item(i).line);
}

void Decoder::fillVariableMap(const Node& mapping, VariableMap& out, std::string_view context) {
    for (uint32_t i = 0; i < mapping.size(); ++i) {
        auto name = keyText(mapping.key(i));
        if (!name) {
            typeError(mapping.key(i), "a variable name", context);
            continue;
        }
        const Node& value = mapping.value(i);
        if (!value.resolved().isScalar()) {
            typeError(value, "a text", *name);
            continue;
        }
        text(value, out[std::string(*name)], context);
    }
}

void Decoder::variableMap(const Node& node, std::optional<VariableMap>& out, std::string_view context) {
    const Node& n = node.resolved();
    if (yaml::IsNull(n)) return;
    if (!n.isMapping()) return typeError(node, "a mapping", context);
    VariableMap map;
    fillVariableMap(n, map, context);
    out = std::move(map);
}

void Decoder::variableMapList(const Node& node, std::optional<std::vector<VariableMap>>& out,
                              std::string_view context) {
    const Node& n = node.resolved();
    if (yaml::IsNull(n)) return;
    if (!n.isSequence()) return typeError(node, "a list", context);
    std::vector<VariableMap> list(n.size());
    for (uint32_t i = 0; i < n.size(); ++i) {
        const Node& item = n.item(i).resolved();
        if (yaml::IsNull(item)) continue;  // a null entry is an empty map
        if (!item.isMapping()) {
            typeError(n.item(i), "a mapping", context);
            continue;
        }
        fillVariableMap(item, list[i], context);
    }
    out = std::move(list);
}

void Decoder::decodeShell(const Node& node, Shell& shell) {
    for (uint32_t i = 0; i < node.size(); ++i) {
        auto key = keyText(node.key(i));
        if (!key) continue;
        const Node& v = node.value(i);
        if (*key == "type") text(v, shell.Type, "type");
        else if (*key == "image") text(v, shell.Image, "image");
        else if (*key == "uidGid") text(v, shell.UidGid, "uidGid");
        else if (*key == "bootCommand") textList(v, shell.BootCommand, "bootCommand");
        else if (*key == "server") text(v, shell.Server, "server");
        else if (*key == "interactive") boolean(v, shell.Interactive, "interactive");
    }
}

void Decoder::decodeConditional(const Node& node, Conditional& conditional) {
    for (uint32_t i = 0; i < node.size() && !failed(); ++i) {
        auto key = keyText(node.key(i));
        if (!key) continue;
        const Node& v = node.value(i);
        if (*key == "if") {
            variableMapList(v, conditional.If, "if");
        } else if (*key == "overwrite") {
            const Node& body = v.resolved();
            if (yaml::IsNull(body)) continue;
            if (!body.isMapping()) {
                typeError(v, "a mapping", "overwrite");
                continue;
            }
            auto job = std::make_shared<Job>();
            decodeJob(v, *job, "overwrite");
            conditional.Overwrite = std::move(job);
        }
    }
}

void Decoder::decodeConditionalList(const Node& node, std::optional<std::vector<std::shared_ptr<Conditional>>>& out) {
    const Node& r = node.resolved();
    if (yaml::IsNull(r)) return;
    if (!r.isSequence()) return typeError(node, "a list", "conditional");
    std::vector<std::shared_ptr<Conditional>> list(r.size());
    for (uint32_t k = 0; k < r.size() && !failed(); ++k) {
        const Node& item = r.item(k).resolved();
        if (yaml::IsNull(item)) continue;  // kept as a null entry
        if (!item.isMapping()) {
            typeError(r.item(k), "a mapping", "conditional");
            continue;
        }
        list[k] = std::make_shared<Conditional>();
        decodeConditional(item, *list[k]);
    }
    out = std::move(list);
}

void Decoder::decodeField(const Node& v, Job& job, const JobField& field) {
    const Node& r = v.resolved();
    const std::string_view key = field.key;
    auto decode = [&](auto member) {
        auto& value = job.*member;
        using T = std::remove_cvref_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::optional<Shell>>) {
            if (yaml::IsNull(r)) return;
            if (!r.isMapping()) return typeError(v, "a mapping", key);
            value.emplace();
            decodeShell(r, *value);
        } else if constexpr (std::is_same_v<T, std::optional<std::vector<VariableMap>>>) {
            variableMapList(v, value, key);
        } else if constexpr (std::is_same_v<T, std::optional<std::vector<std::shared_ptr<Conditional>>>>) {
            decodeConditionalList(v, value);
        } else if constexpr (std::is_same_v<T, bool>) {
            boolean(v, value, key);
        } else if constexpr (std::is_same_v<T, std::string>) {
            text(v, value, key);
        } else if constexpr (std::is_same_v<T, std::optional<StringList>>) {
            if (field.lines) entries(v, value, job.EntryLines.*field.lines, key);
            else textList(v, value, key);
        } else if constexpr (std::is_same_v<T, std::optional<VariableMap>>) {
            variableMap(v, value, key);
        } else {
            static_assert(std::is_same_v<T, std::optional<ArgumentMap>>);
            if (yaml::IsNull(r)) return;
            value.emplace();
            decodeArgumentMap(v, *value);
        }
    };
    std::visit(decode, field.member);
}

void Decoder::decodeOriginJob(const Node& node, OriginJob& job) {
    for (uint32_t i = 0; i < node.size() && !failed(); ++i) {
        // The alias is read by the Job hook; other unknown keys are ignored.
        if (const JobField* field = jobField(node.key(i))) decodeField(node.value(i), job, *field);
    }
}

void Decoder::decodeJob(const Node& node, Job& job, std::string_view context) {
    const Node& n = node.resolved();
    if (!n.isMapping()) return typeError(node, "a mapping", context);

    size_t errorsBefore = typeErrors_.size();
    OriginJob origin;
    decodeOriginJob(n, origin);
    if (failed() || typeErrors_.size() != errorsBefore) return;

    // A second look at the same body, for the old name of "jobs:pre" only.
    std::optional<StringList> jobs;
    const Node* jobsKey = nullptr;
    for (uint32_t i = 0; i < n.size(); ++i) {
        if (!isJobsPreAlias(n.key(i))) continue;
        textList(n.value(i), jobs, kJobsPreAlias);
        jobsKey = &n.key(i);
    }
    if (typeErrors_.size() != errorsBefore) return;
    // Presence counts, not content: "jobs: []" next to "jobs:pre" is refused too.
    if (jobs && origin.JobsPre) return fail(*jobsKey, "jobs and jobs:pre are mutually exclusive");

    std::string name = std::move(job.Name);
    static_cast<Job&>(job) = std::move(static_cast<Job&>(origin));
    job.Name = std::move(name);
    if (jobs) job.JobsPre = std::move(jobs);
}

bool Decoder::decodeMultiType(const Node& node, decoderMultiType& out) {
    const Node& n = node.resolved();
    if (n.isScalar()) {
        // A null value is the short form with an empty description.
        out.text = yaml::IsNull(n) ? std::string() : std::string(n.text());
        out.definition = ArgumentDefinition{out.text, "", std::nullopt};
        out.shortForm = true;
        return true;
    }
    if (!n.isMapping()) return false;

    // The full form must decode cleanly; its own errors are not passed on.
    Decoder inner;
    ArgumentDefinition def;
    for (uint32_t i = 0; i < n.size(); ++i) {
        auto key = keyText(n.key(i));
        if (!key) continue;
        const Node& v = n.value(i);
        if (*key == "description") inner.text(v, def.Description, "description");
        else if (*key == "default") inner.text(v, def.Default, "default");
        else if (*key == "allowed") inner.textList(v, def.Allowed, "allowed");
    }
    if (inner.failed() || !inner.typeErrors().empty()) return false;
    out.definition = std::move(def);
    out.shortForm = false;
    return true;
}

void Decoder::decodeArgumentMap(const Node& node, ArgumentMap& arguments) {
    const Node& n = node.resolved();
    arguments.clear();
    if (!n.isMapping()) return fail(node, "failed to unmarshal arguments");
    // Where each definition's default was written, for the report.
    std::vector<const Node*> defaults(n.size(), nullptr);
    for (uint32_t i = 0; i < n.size(); ++i) {
        auto name = keyText(n.key(i));
        decoderMultiType value;
        if (!name) return fail(n.key(i), "failed to unmarshal arguments");
        if (!decodeMultiType(n.value(i), value)) return fail(n.value(i), "failed to unmarshal arguments", *name);
        arguments[std::string(*name)] = std::make_shared<ArgumentDefinition>(std::move(value.definition));
        const Node& v = n.value(i).resolved();
        defaults[i] = &n.value(i);
        for (uint32_t k = 0; v.isMapping() && k < v.size(); ++k)
            if (keyText(v.key(k)) == "default") defaults[i] = &v.value(k);
    }
    for (uint32_t i = 0; i < n.size(); ++i) {
        std::string name(*keyText(n.key(i)));
        const auto& def = arguments.at(name);
        const Node& at = *defaults[i];
        if (def->Default.empty() || !def->Allowed || def->Allowed->empty()) continue;
        bool allowed = false;
        for (const auto& a : *def->Allowed)
            if (a == def->Default) allowed = true;
        if (!allowed)
            return fail(at, "default value is not in allowed values (line " + std::to_string(n.line) + ")", name);
    }
}

namespace {

Result<JobMap> decodeJobFile(const Result<yaml::Document>& doc, std::vector<std::string>* order) {
    if (!doc.ok()) return doc.error();
    const Node& root = doc->root();
    const Node& r = root.resolved();

    JobMap jobs;
    // An explicit empty document ("---" alone) holds no jobs.
    if (yaml::IsNull(r)) return jobs;

    Decoder decoder;
    if (!r.isMapping()) {
        decoder.typeError(root, "a mapping of job names to jobs", "");
    } else {
        for (uint32_t i = 0; i < r.size() && !decoder.failed(); ++i) {
            auto name = keyText(r.key(i));
            if (!name) {
                decoder.typeError(r.key(i), "a job name", "");
                continue;
            }
            Job& job = jobs[std::string(*name)];
            if (order) order->emplace_back(*name);
            const Node& body = r.value(i);
            if (yaml::IsNull(body)) continue;  // "build:" alone is an empty job
            decoder.setJob(*name);
            decoder.decodeJob(body, job, *name);
        }
    }
    if (decoder.failed()) return Error(std::vector<Problem>{*decoder.fatal()});
    if (!decoder.typeErrors().empty()) return Error(decoder.typeErrors());
    return jobs;
}

}  // namespace

Result<JobMap> LoadJobFile(std::string_view data) { return decodeJobFile(yaml::Document::Parse(data), nullptr); }

Result<JobMap> LoadJobFile(Reader& input, std::string& text, std::vector<std::string>* order) {
    return decodeJobFile(yaml::Document::Parse(input, text), order);
}

}  // namespace tw::model
