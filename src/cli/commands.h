#pragma once
// The commands and what they share: dispatch by the first word, the flag-set
// loader handed to each command, and the usage helpers.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "cli/flags.h"
#include "model/job.h"

namespace tw::cli {

// Texts fixed when the program is built.
struct BuildInfo {
    std::string compileDate;  // seconds since the Unix epoch, in decimal
    std::string version;
};
using BuildInfoProvider = std::function<BuildInfo()>;

// Defines a command's flags and usage on a fresh set.
using flagDefiner = std::function<void(FlagSet&)>;
// Makes a set for the chosen command, lets the definer fill it and parses the
// remaining words into it.
using flagLoader = std::function<std::unique_ptr<FlagSet>(const flagDefiner&)>;
using Command = std::function<void()>;

// Picks the command by the first word; any word that is not a command name
// means "run" over the whole list. Empty when there are no words.
Command Dispatch(const std::vector<std::string>& words, const BuildInfoProvider& buildInfo, Console& console);

// The top-level usage, for a command line without words.
void PrintUsage(Console& console);

// A command word styled for usage texts.
std::string ColorizeCmd(const std::string& word);

// Usage of a command that defines no flags.
std::function<void()> noFlagsUsage(const std::string& word, Console& console);

void run(const flagLoader& loader, const BuildInfoProvider& buildInfo, Console& console);
void showJobs(const flagLoader& loader, Console& console);
void genCompletionScript(const flagLoader& loader, Console& console);
void version(const flagLoader& loader, const BuildInfoProvider& buildInfo, Console& console);

struct JobFile {
    model::JobMap jobs;
    std::vector<std::string> order;  // job names as the file lists them
};

// What a load keeps beside the jobs.
struct LoadOptions {
    // The job names in the file's order (JobFile::order): listing jobs needs
    // them; a run looks its jobs up by name.
    bool listNames = true;
};

// Reads and decodes the job file at path ("-" is standard input), reading
// only as far as its first document needs. text receives the bytes read.
Result<JobFile> ReadTarnwickFile(const std::string& path, Reader& in, std::string& text,
                                 const LoadOptions& options = {});
// As ReadTarnwickFile; a failure is reported on standard output and ends the
// process with status 1.
JobFile loadTarnwickFile(const std::string& path, Console& console, const LoadOptions& options = {});
// The report of a load failure: each located problem as FILE:LINE:COLUMN: text
// (what editors and terminals jump to), its source line and a caret under the
// column; others as FILE: text.
std::string LoadFailureReport(const std::string& path, std::string_view text, const Error& error);
// The job file's name in reports: "<stdin>" for "-".
std::string DisplayName(const std::string& path);

}  // namespace tw::cli
