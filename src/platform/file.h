#pragma once
// Files we write whole, so that no reader ever sees part of one.
#include <string>
#include <string_view>

#include "base/error.h"

namespace tw::platform {

// Writes data to a new file beside path (a unique name, created exclusively,
// with the permissions of any new file) and renames it over path. Readers of
// path see the old or the new whole file, and a link at path is replaced
// itself, never written through. On failure path is as it was, the new file
// is removed, and the error names the call ("rename: is a directory").
MaybeError WriteFileAtomically(const std::string& path, std::string_view data);

}  // namespace tw::platform
