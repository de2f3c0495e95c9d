/*
 * Keeps named trees together with the functions and limits they run with. Parse builds trees
 * through tmpl::Parse and merges them into trees_; Execute and ExecuteTemplate look one up and
 * pass it to ExecuteTree. Functions must be registered first, because calls are resolved while
 * parsing.
 */
#include "template/template.h"

#include "template/exec.h"

namespace tw::tmpl {

Template::Template(std::string name) : name_(std::move(name)), funcs_(std::make_shared<FuncMap>()) {}

Template& Template::Funcs(const FuncMap& funcs) {
    // Assigning in place keeps the entries that parsed trees already point at.
    for (const auto& [name, fn] : funcs) (*funcs_)[name] = fn;
    return *this;
}

// An unrecognized option returns an error and leaves the previous setting in force.
MaybeError Template::Option(std::string_view option) {
    if (option == "missingkey=default" || option == "missingkey=invalid") {
        missingKey_ = MissingKey::Default;
    } else if (option == "missingkey=zero") {
        missingKey_ = MissingKey::Zero;
    } else if (option == "missingkey=error") {
        missingKey_ = MissingKey::Error;
    } else {
        return Error("unrecognized option: " + std::string(option));
    }
    return std::nullopt;
}

Template& Template::StopWhen(std::function<bool()> stop) {
    stop_ = std::move(stop);
    return *this;
}

Template& Template::MaxOutput(size_t bytes) {
    maxOutput_ = bytes;
    return *this;
}

MaybeError Template::Parse(std::string_view text) {
    // The parser handles positions as 32-bit numbers.
    if (text.size() > UINT32_MAX) return Error("template: " + name_ + ": text too long");
    auto trees = tmpl::Parse(name_, text, *funcs_);
    // Returning before the merge leaves trees_ untouched when the text has an error.
    if (!trees) return trees.error();
    for (auto& [name, tree] : *trees) {
        // A definition that is only white space does not replace an existing one.
        auto it = trees_.find(name);
        // A name not yet known is stored even if its tree is empty. A tree with content replaces
        // one from an earlier call, whereas two with content inside one text are an error.
        if (it != trees_.end() && it->second->root && IsEmptyTree(tree->root)) continue;
        trees_[name] = tree;
    }
    return std::nullopt;
}

Result<std::string> Template::Execute(const Value& data) const { return ExecuteTemplate(name_, data); }

Result<std::string> Template::ExecuteTemplate(const std::string& name, const Value& data) const {
    auto it = trees_.find(name);
    if (it == trees_.end()) {
        if (name == name_) return Error("template: " + name + ": \"" + name + "\" is an incomplete or empty template");
        return Error("template: no template \"" + name + "\" associated with template \"" + name_ + "\"");
    }
    return ExecuteTree(*this, it->second.get(), data);
}

}  // namespace tw::tmpl
