/*
 * Fits the C library's error texts to the lower-case style of messages.
 */
#include "base/text.h"

#include <cstring>

namespace tw {

std::string LowerFirstLetter(std::string s) {
    if (s.empty() || s[0] < 'A' || s[0] > 'Z') return s;
    // A lone capital is still lowered.
    if (s.size() > 1 && ((s[1] >= 'A' && s[1] <= 'Z') || s[1] == '/')) return s;
    s[0] = AsciiLower(s[0]);
    return s;
}

std::string ErrnoText(int err) { return LowerFirstLetter(std::strerror(err)); }

}  // namespace tw
