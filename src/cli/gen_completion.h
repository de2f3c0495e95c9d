#pragma once
// Completion scripts that offer job names by calling "tarnwick show-jobs".
#include <string_view>

namespace tw::cli {

extern const std::string_view bashCompletion;
extern const std::string_view zshCompletion;
extern const std::string_view powershellCompletion;

}  // namespace tw::cli
