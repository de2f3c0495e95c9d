#pragma once
// A text template: parse once into trees, execute against a value as often
// as needed. The language is the one of Go's text/template: actions in
// {{ }}, pipelines, variables, if/range/with, define/template/block and the
// usual built-in functions, plus the functions registered before parsing.
//
//   tmpl::Template t("entry");
//   t.Funcs(myFuncs);
//   if (auto err = t.Option("missingkey=zero")) ...;
//   if (auto err = t.Parse(text)) ...;
//   Result<std::string> out = t.Execute(tmpl::Value::StringMapRef(vars));
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "template/parse.h"
#include "template/value.h"

namespace tw::tmpl {

// What a lookup of a key that a map does not hold yields.
enum class MissingKey {
    Default,  // no value ("<no value>" when printed)
    Zero,     // the zero value of the map's element type
    Error,    // an execution error
};

// Limits that keep execution within the stack of a Windows main thread
// (2 MiB): template calls nested deeper than kMaxTemplateDepth, or if, with
// and range statements nested deeper than kMaxNestingDepth in all the
// active templates together, end execution with an error.
constexpr int kMaxTemplateDepth = 1000;
constexpr int kMaxNestingDepth = 2000;

// The most output an execution writes, and the longest text a function it
// calls may return: beyond it, execution ends with an error instead of
// exhausting memory. As large as the largest job file we read.
constexpr size_t kMaxOutputSize = size_t{64} << 20;

class Template {
public:
    explicit Template(std::string name);

    const std::string& Name() const { return name_; }

    // Adds functions; a call to a name resolves to these before the built-ins.
    // Functions must be registered before the text that calls them is parsed.
    Template& Funcs(const FuncMap& funcs);

    // "missingkey=default", "missingkey=invalid", "missingkey=zero" or "missingkey=error".
    MaybeError Option(std::string_view option);

    // Asked at each range iteration and each template call, the only steps
    // that repeat; once it answers true, execution ends with an error.
    Template& StopWhen(std::function<bool()> stop);

    // Lowers or raises kMaxOutputSize for this template's executions.
    Template& MaxOutput(size_t bytes);

    // Parses text as the body of this template; define and block add named
    // templates. May be called again to add more definitions.
    MaybeError Parse(std::string_view text);

    // Runs the template with dot set to data. The output is returned only
    // when the whole execution succeeded.
    Result<std::string> Execute(const Value& data) const;
    Result<std::string> ExecuteTemplate(const std::string& name, const Value& data) const;

    bool HasTemplate(const std::string& name) const { return trees_.count(name) != 0; }

private:
    friend class Executor;
    std::string name_;
    std::shared_ptr<FuncMap> funcs_;
    MissingKey missingKey_ = MissingKey::Default;
    std::function<bool()> stop_;
    size_t maxOutput_ = kMaxOutputSize;
    TreeSet trees_;
};

}  // namespace tw::tmpl
