#pragma once
// Decoding job records from the YAML node tree. Type errors (a value of the
// wrong kind) are collected over the whole document; any other failure stops
// decoding at once and is reported alone.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/job.h"
#include "model/job_fields.h"
#include "yaml/node.h"

namespace tw::model {

// The fields of a Job decoded key by key, without the Job hook's extra rules
// (the "jobs" alias and its exclusion with "jobs:pre").
struct OriginJob : Job {};

// One argument's value while an "arguments" mapping is decoded: either the
// short form (a scalar, kept in text) or the full definition.
struct decoderMultiType {
    ArgumentDefinition definition;
    std::string text;
    bool shortForm = false;
};

class Decoder {
public:
    // The hook of Job: a job body.
    void DecodeJob(const yaml::Node& node, Job& job, std::string_view context);
    void DecodeOriginJob(const yaml::Node& node, OriginJob& job);
    // The hook of ArgumentMap: an "arguments" value.
    void DecodeArgumentMap(const yaml::Node& node, ArgumentMap& arguments);
    // The hook of decoderMultiType: one argument's value. False when it is
    // neither a scalar nor a definition mapping.
    bool DecodeMultiType(const yaml::Node& node, decoderMultiType& out);

    // One field of a job body, by the kind of its member.
    void DecodeField(const yaml::Node& value, Job& job, const JobField& field);
    void DecodeShell(const yaml::Node& node, Shell& shell);
    void DecodeConditional(const yaml::Node& node, Conditional& conditional);
    // A "conditional" value; a null entry is kept as a null pointer.
    void DecodeConditionalList(const yaml::Node& node, Optional<std::vector<std::shared_ptr<Conditional>>>& out);

    // Field helpers; null leaves the field as it is.
    void Text(const yaml::Node& node, std::string& out, std::string_view context);
    void Boolean(const yaml::Node& node, bool& out, std::string_view context);
    void TextList(const yaml::Node& node, Optional<StringList>& out, std::string_view context);
    // A list of script entries, with the line of each.
    void Entries(const yaml::Node& node, Optional<StringList>& out, std::string_view context);
    void DecodeVariableMap(const yaml::Node& node, Optional<PackedVariableMap>& out, std::string_view context);
    void DecodeVariableMapList(const yaml::Node& node, Optional<std::vector<PackedVariableMap>>& out,
                               std::string_view context);

    void TypeError(const yaml::Node& node, std::string_view expected, std::string_view context);
    // A failure that stops decoding, placed at a node and naming the job (and
    // argument) it is about.
    void Fail(const yaml::Node& at, std::string message, std::string_view argument = {});
    // The job whose body is decoded next, named by failures.
    void SetJob(std::string_view name) { job_ = name; }

    bool Failed() const { return fatal_.has_value(); }
    const std::optional<Problem>& Fatal() const { return fatal_; }
    const std::vector<Problem>& TypeErrors() const { return typeErrors_; }

private:
    void fillVariableMap(const yaml::Node& mapping, PackedVariableMap& out, std::string_view context);
    void list(const yaml::Node& node, Optional<StringList>& out, std::string_view context, bool withLines);

    std::vector<Problem> typeErrors_;
    std::optional<Problem> fatal_;
    std::string job_;
    // Room for the list being decoded, kept from one list to the next.
    std::vector<std::string_view> texts_;
    std::vector<uint32_t> lines_;
    std::vector<PackedVariableMap::value_type> pairs_;
};

}  // namespace tw::model
