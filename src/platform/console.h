#pragma once
// The process's own standard streams.
#include <chrono>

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

// True when our standard output and standard error are one file: the same
// file, pipe or terminal (same device and inode), or both the console.
bool StdoutAndStderrAreOneFile();

// Makes descriptors 0, 1 and 2 valid, opening the null device where one is
// closed, so that no file or socket we open later lands there (and gets our
// output written into it). Called first thing in main.
MaybeError EnsureStandardStreams();

// How long a write to our own output may wait for a reader that takes
// nothing (a pager at its prompt, a stuck log shipper, a terminal stopped by
// XOFF) once an interrupt has arrived: then the output counts as lost, so the
// failure path runs and the run ends instead of waiting with it.
constexpr std::chrono::milliseconds kStalledOutputGrace{2000};

// True once a write to our standard output or error has failed: what we
// printed did not all arrive, and the run cannot end with status 0.
bool OutputLost();

// While an interactive entry runs, our standard input's terminal (console)
// passes every key to the entry's terminal as it is typed: no echo, no line
// editing, no signal keys. This puts back the modes it had before, if they
// are still changed; otherwise it does nothing. Safe in a signal handler and
// on any thread, so the interrupt path and fatal signals leave the terminal
// as they found it.
void RestoreTerminalModes();

}  // namespace tw::platform
