#include "model/job_fields.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "model/dump.h"
#include "model/load.h"
#include "yaml/document.h"

namespace tw::model {
namespace {

std::string readSourceFile(const std::string& path) {
    std::ifstream in(std::string(TARNWICK_SOURCE_DIR) + "/" + path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Every key a job body may hold, the older name of "jobs:pre" included.
std::set<std::string> tableKeys() {
    std::set<std::string> keys{std::string(kJobsPreAlias)};
    for (const auto& field : kJobFields) keys.emplace(field.key);
    return keys;
}

const yaml::Node* child(const yaml::Node& mapping, std::string_view key) {
    const yaml::Node& m = mapping.Resolved();
    if (!m.IsMapping()) return nullptr;
    for (uint32_t i = 0; i < m.size(); ++i)
        if (m.Key(i).Resolved().Text() == key) return &m.value(i).Resolved();
    return nullptr;
}

// The editors' schema lists the same job keys as the loader: a key missing
// there is flagged as a typo in files that the program reads.
TEST(JobFields, SameKeysAsTheSchema) {
    // JSON is YAML; the document reader is enough to walk it.
    auto doc = yaml::Document::Parse(readSourceFile("schema/tarnwick.schema.json"));
    ASSERT_TRUE(doc.ok()) << doc.error().Text();
    const yaml::Node* properties = &doc->Root();
    for (std::string_view step : {"$defs", "job", "properties"}) {
        properties = child(*properties, step);
        ASSERT_NE(properties, nullptr) << step;
    }
    std::set<std::string> schemaKeys;
    for (uint32_t i = 0; i < properties->size(); ++i) schemaKeys.emplace(properties->Key(i).Text());
    EXPECT_EQ(schemaKeys, tableKeys());
}

// The fuzzer's dictionary holds every key as it starts a mapping entry.
TEST(JobFields, EveryKeyInTheFuzzDictionary) {
    std::string dict = readSourceFile("fuzz/load.dict");
    for (const auto& key : tableKeys()) EXPECT_NE(dict.find("\"" + key + ":\"\n"), std::string::npos) << key;
}

// One value per key, written so that the field holds it (not empty, not false).
const std::map<std::string, std::string, std::less<>> kSample = {
    {"shell", "{type: bash}"}, {"if", "[{A: b}]"},           {"conditional", "[{if: [{}]}]"},
    {"allowFail", "true"},     {"workDir", "sub"},           {"jobs:pre", "[a]"},
    {"jobs:post", "[a]"},      {"jobs:finalize", "[a]"},     {"script:pre", "[echo]"},
    {"script", "[echo]"},      {"script:post", "[echo]"},    {"script:finalize", "[echo]"},
    {"variables", "{A: b}"},   {"variablesExcluded", "[A]"}, {"foreach", "[{A: b}]"},
    {"arguments", "{a: b}"},
};

// Each key lands in its own member and no other, reads back from the dump,
// and is copied or refused by an overwrite as its rule says.
TEST(JobFields, EachKeyFillsItsOwnMember) {
    for (const auto& field : kJobFields) {
        SCOPED_TRACE(std::string(field.key));
        auto sample = kSample.find(field.key);
        ASSERT_NE(sample, kSample.end()) << "no sample value";
        std::string text = "j:\n    \"" + std::string(field.key) + "\": " + sample->second + "\n";
        auto jobs = LoadJobFile(text);
        ASSERT_TRUE(jobs.ok()) << jobs.error().Text();
        const Job& job = jobs->at("j");
        for (const auto& other : kJobFields)
            EXPECT_EQ(HoldsField(job, other), &other == &field) << "member of " << other.key;
        auto linesOf = [&field](const Job& j) {
            const auto& list = j.*std::get<Optional<StringList> Job::*>(field.member);
            return std::vector<uint32_t>(list->Lines().begin(), list->Lines().end());
        };
        if (field.entries) {
            EXPECT_EQ(linesOf(job).size(), 1u);
        }

        auto again = LoadJobFile(DumpJobs(*jobs));
        ASSERT_TRUE(again.ok()) << again.error().Text();
        EXPECT_TRUE(HoldsField(again->at("j"), field));

        Job target;
        MaybeError err = target.Overwrite(job, MachineFacts{});
        switch (field.overwrite) {
        case OverwriteRule::Copy:
            EXPECT_FALSE(err);
            EXPECT_TRUE(HoldsField(target, field));
            if (field.entries) {
                EXPECT_EQ(linesOf(target), linesOf(job));
            }
            break;
        case OverwriteRule::RefuseFirst:
        case OverwriteRule::RefuseLast:
            ASSERT_TRUE(err);
            EXPECT_EQ(err->Text(), "cannot overwrite job " + std::string(field.key));
            break;
        }
    }
}

}  // namespace
}  // namespace tw::model
