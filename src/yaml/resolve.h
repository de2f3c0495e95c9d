#pragma once
// Scalar resolution: what a scalar means to a YAML reader. Job files are read
// the YAML 1.1 way most tools still use (0777 octals, "yes"/"no" booleans for
// boolean fields, base-60 numbers worth quoting when written).
#include <optional>
#include <string_view>

#include "yaml/node.h"

namespace tw::yaml {

enum class ScalarType { Null, Bool, Int, Float, Timestamp, Merge, Str };

// The type a plain, untagged scalar with this text resolves to.
ScalarType ResolvePlain(std::string_view text);

// The type of a scalar node, honouring its tag and style: quoted and block
// scalars are strings unless tagged otherwise.
ScalarType Resolve(const Node& scalar);

bool IsNull(const Node& node);

// Base-60 numbers of YAML 1.1, such as 190:20:30.
bool IsBase60(std::string_view text);

// y, Y, yes, Yes, YES, n, N, no, No, NO, on, On, ON, off, Off, OFF.
bool IsOldBoolWord(std::string_view text);

// Every word a boolean field accepts: the YAML booleans and the old words.
std::optional<bool> ParseBoolWord(std::string_view text);

// The name of a core tag ("str" for "tag:yaml.org,2002:str" and for "!!str"),
// or empty for any other tag.
std::string_view CoreTagName(std::string_view tag);

}  // namespace tw::yaml
