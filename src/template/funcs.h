#pragma once
// The built-in functions that take already evaluated arguments. "and" and
// "or" are evaluated lazily by the executor and are not here.
#include <string>
#include <vector>

#include "base/error.h"
#include "template/node.h"
#include "template/value.h"

namespace tw::tmpl {

// calleeName is the text of the first argument of "call", for its messages.
Result<Value> CallBuiltin(Builtin b, std::vector<Value>& args, const std::string& calleeName);

// Truth of not.
bool NotValue(const Value& v);

// What html, js and urlquery escape: one text argument as it is, anything else as print renders it.
std::string EvalArgs(const std::vector<Value>& args);
std::string HtmlEscape(std::string_view s);
std::string JsEscape(std::string_view s);
std::string QueryEscape(std::string_view s);

}  // namespace tw::tmpl
