#pragma once
// Code point classes from the Unicode character database, for the template
// language, the quoting functions and the natural key order. The tables are
// written by gen_unicode_tables.py.
#include <cstddef>

namespace tw {

struct CodeRange {
    char32_t lo, hi;
};

// General category L*.
bool IsLetter(char32_t r);
// General category Nd.
bool IsDigit(char32_t r);
// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool IsPrint(char32_t r);

namespace unicode_tables {
extern const CodeRange kLetter[];
extern const size_t kLetterCount;
extern const CodeRange kDigit[];
extern const size_t kDigitCount;
extern const CodeRange kPrint[];
extern const size_t kPrintCount;
}  // namespace unicode_tables

}  // namespace tw
