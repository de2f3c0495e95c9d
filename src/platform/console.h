#pragma once
// The process's own standard streams.
#include "base/io.h"

namespace tw::platform {

// Unbuffered writers and reader over this process's standard streams: each
// Write is handed to the OS at once, so our own lines and a child's output
// never overtake each other.
Writer& StdoutWriter();
Writer& StderrWriter();
Reader& StdinReader();

// True when our standard output is a terminal (a console on Windows).
bool StdoutIsTerminal();

}  // namespace tw::platform
