// Script entries are templates, expanded over the job's variables right
// before an executor runs them.
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/exit.h"
#include "engine/engine.h"
#include "platform/interrupt.h"
#include "template/template.h"
#include "template/unicode.h"
#include "tui/style.h"

namespace tw::engine {

namespace {

using tmpl::ElemType;
using tmpl::ParamType;
using tmpl::Value;

// iterate refuses ranges longer than this instead of exhausting memory.
constexpr uint64_t kMaxIterateCount = 10'000'000;

Result<Value> iterate(int64_t from, int64_t to) {
    std::vector<Value> items;
    if (to >= from) {
        // Unsigned difference: the span of the full int64 range must not overflow.
        const uint64_t span = static_cast<uint64_t>(to) - static_cast<uint64_t>(from);
        if (span >= kMaxIterateCount)
            return Error("range from " + std::to_string(from) + " to " + std::to_string(to) +
                         " is too large (more than " + std::to_string(kMaxIterateCount) + " integers)");
        items.reserve(span + 1);
        for (uint64_t i = 0; i <= span; i++) items.push_back(Value::Integer(from + static_cast<int64_t>(i)));
    }
    return Value::List(std::move(items), ElemType::Int);
}

// split refuses to make more pieces than this: each costs about 90 bytes
// besides its text, so a long text cut into characters would take many
// times its own size.
constexpr size_t kMaxSplitPieces = 1'000'000;

Result<Value> split(const std::string& text, const std::string& sep) {
    std::vector<Value> pieces;
    auto add = [&](size_t from, size_t count) {
        if (pieces.size() == kMaxSplitPieces) return false;
        pieces.push_back(Value::String(text.substr(from, count)));
        return true;
    };
    auto tooMany = [&] {
        return Error("splitting " + std::to_string(text.size()) + " bytes makes more than " +
                     std::to_string(kMaxSplitPieces) + " pieces");
    };
    if (sep.empty()) {
        // One piece per character; a byte that starts no valid sequence is a piece of its own.
        for (size_t i = 0; i < text.size();) {
            size_t width = tmpl::DecodeRune(std::string_view(text).substr(i)).width;
            if (!add(i, width)) return tooMany();
            i += width;
        }
        return Value::List(std::move(pieces), ElemType::String);
    }
    size_t start = 0;
    for (;;) {
        size_t at = text.find(sep, start);
        if (!add(start, at == std::string::npos ? std::string::npos : at - start)) return tooMany();
        if (at == std::string::npos) return Value::List(std::move(pieces), ElemType::String);
        start = at + sep.size();
    }
}

tmpl::FuncMap templateFuncs() {
    tmpl::FuncMap funcs;
    funcs["iterate"] = tmpl::Function{{ParamType::Int, ParamType::Int}, false, "[]int", [](std::vector<Value>& a) {
                                          return iterate(a[0].AsInt(), a[1].AsInt());
                                      }};
    funcs["split"] =
        tmpl::Function{{ParamType::String, ParamType::String}, false, "[]string", [](std::vector<Value>& a) {
                           return split(a[0].AsString(), a[1].AsString());
                       }};
    return funcs;
}

}  // namespace

VariableMap Engine::aggregateEnvVars(const Job& job) const {
    VariableMap view = Variables;
    if (job.Variables)
        for (const auto& [k, v] : *job.Variables) view[k] = v;
    view["OS"] = "windows";
    view["ARCH"] = "amd64";
    return view;
}

std::function<std::string(const std::string&)> Engine::LookupVarFunc(const Job& job) const {
    return [this, &job](const std::string& name) -> std::string {
        if (job.Variables) {
            auto it = job.Variables->find(name);
            if (it != job.Variables->end()) return std::string(it->second);
        }
        auto it = Variables.find(name);
        return it == Variables.end() ? std::string() : it->second;
    };
}

// Which entry failed, as "tarnwick.yml:5: job "build", script entry 2": the
// place of the entry in the job file first, so editors and terminals jump to it.
std::string Engine::describeEntry(const Job& job) const {
    std::string out = "job \"" + job.Name + "\"";
    if (current_.job != &job || current_.position == 0) return out;
    std::string stage = "script";
    const model::Optional<model::StringList>* list = &job.Script;
    if (current_.label == "via script:pre") stage = "script:pre", list = &job.ScriptPre;
    if (current_.label == "via script:post") stage = "script:post", list = &job.ScriptPost;
    if (current_.label == "via script:finalize") stage = "script:finalize", list = &job.ScriptFinalize;
    std::span<const uint32_t> lines;
    if (*list) lines = (*list)->Lines();
    out += ", " + stage + " entry " + std::to_string(current_.position);
    if (current_.position <= lines.size())
        out = JobFileName + ":" + std::to_string(lines[current_.position - 1]) + ": " + out;
    return out;
}

// A failed expansion is reported on standard output, in red like the other
// reasons a run stops, and ends the process with status 1; the entry's
// command is not started. The report names the entry (job, stage, position,
// its line in the job file), then gives the template engine's error text,
// which names the template, the line and, for execution errors, the column
// and the failing action.
//
// An interrupt stops an expansion at its next range iteration or template
// call; that is no failure of the template but of the entry, as for an
// interrupted program: ExpansionInterrupted tells the entry's runner.
std::string Engine::ExpandVarsWithTemplateEngine(const std::string& script, const Job& job) {
    // Text without an action is its own output; most entries have none, and
    // this runs before every start.
    if (script.find("{{") == std::string::npos) return script;
    const VariableMap view = aggregateEnvVars(job);
    tmpl::Template t("template");
    t.Funcs(templateFuncs());
    t.StopWhen(platform::Interrupted);
    auto fail = [&](const Error& err) {
        Print(tui::Red(describeEntry(job) + ": " + err.Text()) + "\n");
        RequestExit(1);
    };
    if (auto err = t.Option("missingkey=zero")) fail(*err);
    if (auto err = t.Parse(script)) fail(*err);
    Result<std::string> out = t.Execute(Value::SortedStringPairsRef(view.Items()));
    // Whatever else went wrong, an interrupt that came meanwhile is why the entry ends.
    if (!out && platform::Interrupted()) throw ExpansionInterrupted{};
    if (!out) fail(out.error());
    return std::move(*out);
}

}  // namespace tw::engine
