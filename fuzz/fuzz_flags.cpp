// The flag parser on arbitrary words (one per line of the input), with the
// flags of the run command. An error or a help request ends "the process",
// which here is an exception; anything else must come back normally.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/exit.h"
#include "base/io.h"
#include "cli/flag_array.h"
#include "cli/flags.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> words;
    for (size_t start = 0; start <= text.size();) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        words.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }

    tw::StringWriter out, err;
    tw::StringReader in;
    tw::Console console{out, err, in};
    std::string file;
    tw::cli::flagArray envs;
    bool dumpJobs = false, dryrun = false;
    tw::cli::FlagSet fs("run", console);
    fs.String(&file, "f", "./tarnwick.yml", "tarnwick file");
    fs.Var(&envs, "e", "additional environment variables (format: name=value)");
    fs.Bool(&dumpJobs, "dump-jobs", false, "dump parsed jobs to tarnwick-dump.yml");
    fs.Bool(&dryrun, "dryrun", false, "dryrun, only show execution plan");
    try {
        fs.Parse(words);
    } catch (const tw::ExitRequest& e) {
        if (e.status != 0 && e.status != 2) __builtin_trap();
        return 0;
    }
    // Parsing stops at the first word that is not a flag; the rest is kept.
    if (fs.Args().size() > words.size()) __builtin_trap();
    return 0;
}
