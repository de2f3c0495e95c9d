#pragma once
// Builds trees from template text: the named top-level tree plus one tree
// per define or block it contains.
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "template/node.h"
#include "template/value.h"

namespace tw::tmpl {

using TreeSet = std::map<std::string, std::shared_ptr<Tree>>;

// Nesting of parentheses and control structures beyond this is refused, so
// that neither parsing nor executing a tree can exhaust the stack.
constexpr int kMaxParseDepth = 1000;

Result<TreeSet> Parse(const std::string& name, std::string_view text, const FuncMap& funcs);

}  // namespace tw::tmpl
