#pragma once
// Running one parsed tree of a template; Template::Execute and
// ExecuteTemplate pick the tree and call this.
#include <string>

#include "base/error.h"
#include "template/template.h"

namespace tw::tmpl {

// The output of tree run with dot set to data, with t's functions, options
// and named templates; or the first execution error.
Result<std::string> ExecuteTree(const Template& t, const Tree* tree, const Value& data);

}  // namespace tw::tmpl
