#pragma once
// The tree of requested jobs and the pre and post jobs they pull in, with a
// summary of each job's stages. A name reached twice within one requested
// job's tree, or a name that is not a job, makes the plan invalid.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/engine.h"

namespace tw::cli {

// Returns the plan text and whether it may run. The text has room for `room`
// more bytes, for a caller that frames it, without moving it.
std::pair<std::string, bool> buildExecutionPlan(engine::Engine& engine, const std::vector<std::string>& requestedJobs,
                                                size_t room = 0);

// Where the walk puts the plan's text. The plan is walked twice: the first walk
// only counts the bytes, so that the second writes them into a buffer of their
// exact size. A plan of many jobs is megabytes, and a buffer that grows as it
// goes holds up to three times its text while it moves.
class PlanText {
public:
    PlanText& operator+=(std::string_view piece) {
        if (writing_) text_.append(piece);
        else size_ += piece.size();
        return *this;
    }
    // Ends the count: what follows is written, into room for all of it and `room` more.
    void StartWriting(size_t room) {
        text_.reserve(size_ + room);
        writing_ = true;
    }
    std::string Take() { return std::move(text_); }

private:
    bool writing_ = false;
    size_t size_ = 0;
    std::string text_;
};

// The stages a job runs, each with its count of entries ("script(2)"), in
// their fixed order; a stage without entries is left out.
std::vector<std::string> genJobRuns(const model::Job& job);

// Two spaces per level: the indent of a plan line.
std::string_view indent(int level);

}  // namespace tw::cli
