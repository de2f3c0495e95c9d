#pragma once
// Running a command inside a pseudo terminal of its own, so that a program
// which needs a terminal (prompts, line editing, colours) behaves as it does
// when started by hand, while its output still flows through our writer.
#include <utility>

#include "base/error.h"
#include "platform/process.h"

namespace tw::platform {

// The terminal the user sits at, as file descriptors: keystrokes are read
// from input, and the child's terminal gets the size of output. Our own
// standard input and output unless a test says otherwise.
struct UserTerminal {
    int input = 0;
    int output = 1;
};

// Runs cmd as the leader of a new session whose controlling terminal is a new
// pseudo terminal, which is also its standard input, output and error. What
// the terminal shows goes to cmd.Stdout, what the user types is forwarded to
// it. The size is taken once, at the start.
//
// While the child runs, the user's terminal (when input is one) is raw:
// every key goes to the child's terminal as typed, which echoes, edits lines
// and turns Ctrl-C into an interrupt for the child, as the child's modes
// say. A password prompt that turned echo off thus shows nothing. The
// user's modes are restored before we return. A child that died of SIGINT
// while keys were raw was interrupted by the user: we raise SIGINT on
// ourselves, so the interrupt handling sees it as it sees any other.
//
// Returns when the child has ended, the forwarding of input has stopped
// (without reading further keystrokes) and all output the terminal still
// held has been written, so nothing printed afterwards lands inside it.
// The flag is set when the terminal could not be used and the child never
// started; the caller then runs cmd plainly, which reports any error itself.
std::pair<MaybeError, bool> RunInPseudoTerminal(const Command& cmd, UserTerminal user = {});

}  // namespace tw::platform
