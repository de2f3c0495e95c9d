// The job-file loader on arbitrary bytes: decoding and defaults must either
// succeed or report an error, never crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "model/load.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto jobs = tw::model::LoadJobFile(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!jobs) return 0;
    tw::model::PrepareJobs(*jobs, {});
    return 0;
}
