#pragma once
// The records of the job file. Every list, map and reference field keeps
// "absent" apart from "present and empty": several rules test presence.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/heap_optional.h"
#include "model/packed_variable_map.h"
#include "model/string_list.h"

namespace tw::model {

// The optional parts of a record are kept on the heap: a job names a handful of
// its many keys, and a job file may hold tens of thousands of jobs, each with
// overwrites that are jobs too.
template <typename T>
using Optional = HeapOptional<T>;

// What the defaults need to know of the machine, found out once by the
// caller: the model itself asks the system nothing.
struct MachineFacts {
    bool PwshOnPath = false;  // PowerShell 7 is installed
};

struct Shell {
    std::string Type;
    std::string Image;
    std::string UidGid;
    Optional<StringList> BootCommand;
    std::string Server;
    bool Interactive = false;

    // Fills empty fields; applying it twice changes nothing.
    void SetDefaults(const MachineFacts& machine);
};

struct ArgumentDefinition {
    std::string Description;
    std::string Default;
    Optional<StringList> Allowed;
};

// Argument name -> definition, in the order of the job file: prompts follow it.
// A job has a few arguments: they are found by a scan, and only a long list
// gets an index.
class ArgumentMap {
public:
    using Definition = std::shared_ptr<ArgumentDefinition>;
    using value_type = std::pair<std::string, Definition>;

    ArgumentMap() = default;
    ArgumentMap(std::initializer_list<value_type> items) {
        for (const auto& [name, def] : items) (*this)[name] = def;
    }

    // The definition of name, added at the end when it is new.
    Definition& operator[](const std::string& name) {
        size_t at = position(name);
        if (at != items_.size()) return items_[at].second;
        items_.emplace_back(name, nullptr);
        if (index_) index_->emplace(name, at);
        else if (items_.size() > kScanned) makeIndex();
        return items_.back().second;
    }
    const Definition& At(const std::string& name) const {
        size_t at = position(name);
        if (at == items_.size()) throw std::out_of_range("no argument " + name);
        return items_[at].second;
    }
    size_t count(const std::string& name) const { return position(name) == items_.size() ? 0 : 1; }
    auto find(const std::string& name) const { return items_.begin() + static_cast<ptrdiff_t>(position(name)); }
    size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    void reserve(size_t n) { items_.reserve(n); }  // NOLINT(readability-identifier-naming): as the containers
    void clear() {
        items_.clear();
        index_.reset();
    }

    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }
    auto begin() { return items_.begin(); }
    auto end() { return items_.end(); }

    bool operator==(const ArgumentMap& other) const { return items_ == other.items_; }

private:
    static constexpr size_t kScanned = 16;

    // The place of name in items_, or size() when it is not there.
    size_t position(const std::string& name) const {
        if (index_) {
            auto it = index_->find(name);
            return it == index_->end() ? items_.size() : it->second;
        }
        for (size_t i = 0; i < items_.size(); ++i)
            if (items_[i].first == name) return i;
        return items_.size();
    }
    void makeIndex() {
        index_.emplace();
        for (size_t i = 0; i < items_.size(); ++i) index_->emplace(items_[i].first, i);
    }

    std::vector<value_type> items_;
    Optional<std::map<std::string, size_t>> index_;
};

struct Conditional;

// Each field read from the file has its entry in kJobFields (model/job_fields.h),
// which decoding, the dump and Overwrite follow.
struct Job {
    std::string Name;
    Optional<model::Shell> Shell;
    Optional<std::vector<PackedVariableMap>> If;
    // A null list entry is kept as a null pointer.
    Optional<std::vector<std::shared_ptr<model::Conditional>>> Conditional;
    bool AllowFail = false;
    std::string WorkDir;
    Optional<StringList> JobsPre;
    Optional<StringList> JobsPost;
    Optional<StringList> JobsFinalize;
    Optional<StringList> ScriptPre;
    Optional<StringList> Script;
    Optional<StringList> ScriptPost;
    Optional<StringList> ScriptFinalize;
    Optional<PackedVariableMap> Variables;
    Optional<StringList> VariablesExcluded;
    Optional<std::vector<PackedVariableMap>> Foreach;
    Optional<ArgumentMap> Arguments;

    void SetDefaults(const MachineFacts& machine);
    // Copies the given fields of an overwrite record into this job.
    MaybeError Overwrite(const Job& overwrite, const MachineFacts& machine);
};

struct Conditional {
    Optional<std::vector<PackedVariableMap>> If;
    std::shared_ptr<Job> Overwrite;
};

using JobMap = std::map<std::string, Job>;

// Gives each job of a loaded file its name (its key) and its defaults.
void PrepareJobs(JobMap& jobs, const MachineFacts& machine);

}  // namespace tw::model
