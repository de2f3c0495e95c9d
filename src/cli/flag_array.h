#pragma once
#include <string>
#include <vector>

#include "cli/flags.h"

namespace tw::cli {

// A repeatable text flag: every occurrence appends its value, unchanged.
class flagArray : public FlagValue {
public:
    MaybeError Set(const std::string& value) override;
    std::string String() const override;

    std::vector<std::string> values;
};

}  // namespace tw::cli
