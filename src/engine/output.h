#pragma once
#include <string_view>
#include <utility>

#include "base/io.h"
#include "model/job.h"

namespace tw::engine {

// Sits between a child's output and our own stream. For shell type "bash"
// every line feed becomes CR LF. Holds no changing state, so the two
// correctors of one command can be written from two threads.
class jobOutputCorrector : public Writer {
public:
    // What a failed write of the target means to the entry: it fails (Fail),
    // or it runs on with its output dropped (Drop).
    enum class WhenLost { Fail, Drop };
    jobOutputCorrector(const model::Job& job, Writer& target, WhenLost lost = WhenLost::Fail);
    // Returns the number of bytes received, not written.
    std::pair<size_t, MaybeError> Write(std::string_view data) override;

    Writer& outputTarget;

private:
    MaybeError result(MaybeError err) const { return lost_ == WhenLost::Drop ? std::nullopt : std::move(err); }

    bool bash_;
    WhenLost lost_;
};

}  // namespace tw::engine
