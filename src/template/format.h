#pragma once
// Text forms of values: the default form used by actions and print, the
// printf directives with their flags, and the quoting rules they rely on.
#include <string>
#include <string_view>
#include <vector>

#include "base/quote.h"
#include "template/value.h"

namespace tw::tmpl {

// The default text form of one value (what {{ . }} writes).
void AppendValue(std::string& out, const Value& v);
// print: operands in default form, a space between two operands when neither is text.
void AppendPrint(std::string& out, const std::vector<Value>& args);
// println: operands separated by spaces, then a line feed.
void AppendPrintln(std::string& out, const std::vector<Value>& args);
// printf: errors in the directives are reported in the text, as %!verb(...).
void AppendPrintf(std::string& out, std::string_view format, const Value* args, size_t count);

// Double-quoted and single-quoted literals: AppendQuoted and AppendQuotedRune
// of base/quote.h.
bool CanBackquote(std::string_view s);

// fmt is one of e E f g G b x X; prec -1 asks for the fewest digits that read back exactly.
void AppendFloat(std::string& out, double f, char fmt, int prec);

}  // namespace tw::tmpl
