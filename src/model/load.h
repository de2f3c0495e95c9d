#pragma once
// Reading a job file: the first YAML document of the input, decoded into jobs.
#include <string_view>

#include "base/error.h"
#include "model/job.h"

namespace tw::model {

// Decodes the first YAML document of data into a map from job name to job.
// Later documents are not read. An input without any document fails with
// "EOF". Type errors are reported together, one per line of the error text,
// each naming its line; any other failure is reported alone.
// A job whose body is null ("build:" with nothing after it) is an empty job,
// as is usual for YAML nulls in a mapping.
Result<JobMap> LoadJobFile(std::string_view data);

}  // namespace tw::model
