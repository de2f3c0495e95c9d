#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "base/unicode.h"
#include "base/utf8.h"
#include "model/dump.h"

namespace tw::model {

namespace {

bool isDigit(char32_t c) { return c >= '0' && c <= '9'; }

// Code points of a UTF-8 text; a byte that starts no valid sequence stands for itself.
std::vector<char32_t> codePoints(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        char32_t c;
        size_t len = DecodeUtf8(s, i, c);
        if (len == 0) {
            out.push_back(static_cast<unsigned char>(s[i]));
            ++i;
            continue;
        }
        out.push_back(c);
        i += len;
    }
    return out;
}

// A run of digits as a number, kept as its significant digits so that runs of
// any length compare without overflow.
std::u32string runValue(const std::vector<char32_t>& s, size_t from, size_t len, bool continuation) {
    std::u32string v;
    if (continuation) v.push_back('1');
    size_t i = from, end = from + len;
    if (!continuation)
        while (i < end && s[i] == '0') ++i;
    v.append(s.data() + i, end - i);
    return v;
}

bool valueLess(const std::u32string& a, const std::u32string& b) {
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

}  // namespace

bool NaturalLess(std::string_view a8, std::string_view b8) {
    const auto a = codePoints(a8);
    const auto b = codePoints(b8);
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    if (i == a.size() || i == b.size()) return a.size() < b.size();

    const char32_t ca = a[i], cb = b[i];
    const bool prefixEndsInDigit = i > 0 && isDigit(a[i - 1]);
    const bool la = IsLetter(ca), lb = IsLetter(cb);
    if (la && lb) return ca < cb;
    if (la != lb) return prefixEndsInDigit ? la : lb;

    size_t runA = 0, runB = 0;
    while (i + runA < a.size() && isDigit(a[i + runA])) ++runA;
    while (i + runB < b.size() && isDigit(b[i + runB])) ++runB;

    // A zero right after a number of the common beginning continues that
    // number ("x100" against "x12"), so both runs count from the digit before.
    bool continuation = false;
    if (ca == '0' || cb == '0') {
        for (size_t k = i; k > 0 && isDigit(a[k - 1]); --k)
            if (a[k - 1] != '0') continuation = true;
    }
    auto va = runValue(a, i, runA, continuation);
    auto vb = runValue(b, i, runB, continuation);
    if (va != vb) return valueLess(va, vb);
    if (runA != runB) return runA < runB;
    return ca < cb;
}

}  // namespace tw::model
