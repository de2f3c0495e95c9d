#pragma once
// Reading a job file: the first YAML document of the input, decoded into jobs.
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "model/job.h"
#include "yaml/document.h"

namespace tw::model {

// Decodes the first YAML document of data into a map from job name to job.
// Later documents are not read. An input without any document fails with
// "EOF". Type errors are reported together, one per line of the error text,
// each naming its line; any other failure is reported alone.
// A job whose body is null ("build:" with nothing after it) is an empty job,
// as is usual for YAML nulls in a mapping.
// Failures carry their places (Error::problems): a type error at its value,
// a failure of the job model at the key or value it is about, naming the job
// and argument.
Result<JobMap> LoadJobFile(std::string_view data);
// As above, reading input only as far as the first document needs (at most
// yaml::Limits::maxInputBytes). text receives the bytes read, for reports that
// quote a line (with TextKept::Recent only the last of them: the caller reads
// the input again for a report); order, when given, the job names in the order
// of the file.
Result<JobMap> LoadJobFile(Reader& input, std::string& text, std::vector<std::string>* order = nullptr,
                           yaml::TextKept kept = yaml::TextKept::All);

}  // namespace tw::model
