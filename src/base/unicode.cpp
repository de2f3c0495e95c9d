/*
 * Classifies code points: ASCII by direct comparison, the rest by binary search in a range table.
 */
#include "base/unicode.h"

#include <algorithm>

namespace tw {

namespace {

// The tables hold sorted, disjoint inclusive ranges.
bool inTable(const CodeRange* table, size_t count, char32_t r) {
    const CodeRange* end = table + count;
    // Finds the first range that starts after r, so only the one before it can hold r. With ranges
    // 10-20 and 30-40, 25 stops at 30 and fails against 20.
    const CodeRange* it = std::upper_bound(table, end, r, [](char32_t v, const CodeRange& cr) { return v < cr.lo; });
    return it != table && r <= (it - 1)->hi;
}

}  // namespace

bool IsLetter(char32_t r) {
    if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
    return inTable(unicode_tables::kLetter, unicode_tables::kLetterCount, r);
}

bool IsDigit(char32_t r) {
    if (r < 0x80) return r >= '0' && r <= '9';
    return inTable(unicode_tables::kDigit, unicode_tables::kDigitCount, r);
}

bool IsPrint(char32_t r) {
    if (r < 0x80) return r >= 0x20 && r < 0x7F;
    return inTable(unicode_tables::kPrint, unicode_tables::kPrintCount, r);
}

}  // namespace tw
