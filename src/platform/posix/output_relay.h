#pragma once
// The relay of background output: pipes of entries that have ended but are
// still held open by something they started in the background.
#include <memory>

#include "base/io.h"

namespace tw::platform::posix {

// Takes the read end of such a pipe (closing it is the relay's job from now
// on) and copies what arrives into dst until the pipe closes or the relay is
// ended. Each piece read is one Write of dst, so a writer that keeps each
// Write whole (ours do) never mixes it into another entry's. dropping: dst
// has already failed; the pipe is only drained.
void RelayInBackground(int fd, std::shared_ptr<Writer> dst, bool dropping);

}  // namespace tw::platform::posix
