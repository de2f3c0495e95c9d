// The dump must read back as the same jobs: whatever loads, once defaulted
// and written out, loads again and is written out to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "model/dump.h"
#include "model/load.h"

namespace {

[[noreturn]] void mismatch(const char* what, const std::string& first, const std::string& second) {
    std::fprintf(stderr, "%s\n--- first dump ---\n%s\n--- second ---\n%s\n", what, first.c_str(), second.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto jobs = tw::model::LoadJobFile(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!jobs) return 0;
    tw::model::PrepareJobs(*jobs, {});
    std::string first = tw::model::DumpJobs(*jobs);

    auto again = tw::model::LoadJobFile(first);
    if (!again) mismatch(("the dump does not load: " + again.error().Text()).c_str(), first, "");
    tw::model::PrepareJobs(*again, {});
    std::string second = tw::model::DumpJobs(*again);
    if (second != first) mismatch("the dump of the dump differs", first, second);
    return 0;
}
