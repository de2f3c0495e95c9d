#pragma once
// Writing jobs back out as YAML: the form of the dump file.
#include <string>
#include <string_view>

#include "model/job.h"

namespace tw::model {

// One block-style YAML document with every field of every job, four columns
// per level, job names and map keys in natural order. Reading it back gives
// the same jobs.
std::string DumpJobs(const JobMap& jobs);

// Natural order of keys: runs of digits compare by their value, so job2 comes
// before job10; letters compare by character code, so Build comes before build.
bool NaturalLess(std::string_view a, std::string_view b);

}  // namespace tw::model
