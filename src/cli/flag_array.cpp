/*
 * Collects a repeated flag's values in the order they are set and joins them with commas for
 * display.
 */
#include "cli/flag_array.h"

namespace tw::cli {

MaybeError flagArray::Set(const std::string& value) {
    values.push_back(value);
    return std::nullopt;
}

std::string flagArray::String() const {
    std::string out;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) out += ", ";
        out += values[i];
    }
    return out;
}

}  // namespace tw::cli
