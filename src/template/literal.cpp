/*
 * Turns the spelling of a constant into its value: integers, floats, and quoted or escaped text.
 * The number parsers check the syntax themselves and skip underscores while reading digits, then
 * let underscoreOK judge the untouched spelling, since underscore placement depends on the prefix.
 * Integers are accumulated by hand with an overflow test, whereas floats are reduced to a cleaned
 * copy for std::from_chars, with belowRange sorting out its range failures. Unquote drives
 * UnquoteChar over the text between double quotes, passing the tail of one call as the input of
 * the next. Failures come back as an empty optional, a status or ok == false.
 */
#include "template/literal.h"

#include <charconv>
#include <cmath>

#include "template/unicode.h"

namespace tw::tmpl {

namespace {

// Sets the bit that separates upper from lower case in ASCII. Other characters may change too ('['
// becomes '{'), but no non-letter turns into a letter, so comparing the result with letters is
// sound.
char lower(char c) { return static_cast<char>(c | ('x' - 'X')); }

// Underscores may only stand between digits, or between a base prefix and a digit.
bool underscoreOK(std::string_view s) {
    // The class of the previous character: '^' at the start, '0' for a digit or base prefix, '_'
    // for an underscore, '!' for anything else. An underscore needs '0' before it and a digit
    // after it, so 1_000 passes while 1__0, 1_.5 and 1_ fail.
    char saw = '^';
    size_t i = 0;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
    bool hex = false;
    if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
        i = 2;
        // Counting the prefix as a digit is what admits 0x_1F.
        saw = '0';
        hex = lower(s[1]) == 'x';
    }
    for (; i < s.size(); i++) {
        char c = s[i];
        if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
            saw = '0';
            continue;
        }
        if (c == '_') {
            if (saw != '0') return false;
            saw = '_';
            continue;
        }
        if (saw == '_') return false;
        saw = '!';
    }
    return saw != '_';
}

// For a literal the conversion found out of range: whether it lies below the
// smallest double (it rounds to zero) rather than above the largest (an
// error). The power of the base at its first significant digit plus the
// written exponent decides, not the exponent's sign: 0.000...01 has none and
// 1000...0e-5 is still huge. s is unsigned, without prefix or underscores.
bool belowRange(std::string_view s, bool hex) {
    const char expChar = hex ? 'p' : 'e';
    // Zeros between the point and the first significant digit count downwards: 123.4 gives 3,
    // 0.001 gives -2. So 1000e-5 yields 4 - 5 = -1, a value below one.
    int64_t scale = 0;  // digits before the point, counted from the first significant one
    bool significant = false, afterDot = false;
    size_t i = 0;
    for (; i < s.size() && lower(s[i]) != expChar; i++) {
        if (s[i] == '.') {
            afterDot = true;
        } else if (significant) {
            if (!afterDot) scale++;
        } else if (s[i] != '0') {
            significant = true;
            if (!afterDot) scale++;
        } else if (afterDot) {
            scale--;
        }
    }
    // Nothing but zeros in the mantissa: the value is zero whatever the exponent says.
    if (!significant) return true;
    int64_t exp = 0;
    if (i < s.size()) {
        i++;
        bool negExp = i < s.size() && s[i] == '-';
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) i++;
        // Like Go's strconv, stop growing the exponent once it reaches 10000,
        // far outside the range for any literal of ordinary length.
        for (; i < s.size(); i++)
            if (exp < 10000) exp = exp * 10 + (s[i] - '0');
        if (negExp) exp = -exp;
    }
    // Each hexadecimal digit is four binary places; the exponent counts binary ones.
    return (hex ? scale * 4 : scale) + exp < 0;
}

enum class IntStatus { Ok, Syntax, Range };

// Takes no sign; ParseInt strips it first. n is meaningful only with Ok, because a failure leaves
// the digits gathered so far in it.
IntStatus parseUintStatus(std::string_view s, uint64_t& n) {
    n = 0;
    if (s.empty()) return IntStatus::Syntax;
    const std::string_view s0 = s;
    unsigned base = 10;
    // A prefix needs at least one character after it. A bare 0x therefore falls to the octal
    // branch, where x is refused as a digit; a lone 0 leaves nothing to scan and yields 0.
    if (s[0] == '0') {
        if (s.size() >= 3 && lower(s[1]) == 'b') {
            base = 2, s.remove_prefix(2);
        } else if (s.size() >= 3 && lower(s[1]) == 'o') {
            base = 8, s.remove_prefix(2);
        } else if (s.size() >= 3 && lower(s[1]) == 'x') {
            base = 16, s.remove_prefix(2);
        } else {
            base = 8, s.remove_prefix(1);
        }
    }
    bool underscores = false;
    bool overflow = false;
    for (char c : s) {
        unsigned d;
        if (c == '_') {
            underscores = true;
            continue;
        } else if (c >= '0' && c <= '9') {
            d = static_cast<unsigned>(c - '0');
        } else if (lower(c) >= 'a' && lower(c) <= 'z') {
            d = static_cast<unsigned>(lower(c) - 'a' + 10);
        } else {
            return IntStatus::Syntax;
        }
        if (d >= base) return IntStatus::Syntax;
        // Scanning goes on after an overflow so that a bad character further along still reports
        // Syntax rather than Range.
        if (overflow) continue;
        // Tests before multiplying, since the product itself could wrap. In base 10 with n =
        // 1844674407370955161, the digit 5 still fits (it makes UINT64_MAX) but 6 does not.
        if (n > (UINT64_MAX - d) / base) {
            overflow = true;
            continue;
        }
        n = n * base + d;
    }
    // Needs s0, the spelling with its prefix, which has been cut from s by now.
    if (underscores && !underscoreOK(s0)) return IntStatus::Syntax;
    return overflow ? IntStatus::Range : IntStatus::Ok;
}

}  // namespace

std::optional<uint64_t> ParseUint(std::string_view s) {
    uint64_t n;
    if (parseUintStatus(s, n) != IntStatus::Ok) return std::nullopt;
    return n;
}

std::optional<int64_t> ParseInt(std::string_view s) {
    if (s.empty()) return std::nullopt;
    bool neg = false;
    if (s[0] == '+') {
        s.remove_prefix(1);
    } else if (s[0] == '-') {
        neg = true;
        s.remove_prefix(1);
    }
    uint64_t un;
    if (parseUintStatus(s, un) != IntStatus::Ok) return std::nullopt;
    // The magnitude of INT64_MIN, one more than INT64_MAX. 9223372036854775808 is thus accepted
    // with a minus sign and refused without one.
    const uint64_t cutoff = uint64_t(1) << 63;
    if (!neg && un >= cutoff) return std::nullopt;
    if (neg && un > cutoff) return std::nullopt;
    // Negates in unsigned arithmetic, because negating the magnitude 2^63 as a signed number would
    // overflow.
    return neg ? static_cast<int64_t>(~un + 1) : static_cast<int64_t>(un);
}

// Writes out only when the result is Ok. The sign and 0x are taken off first, as from_chars
// accepts neither a leading plus nor a hexadecimal prefix.
FloatStatus ParseFloat(std::string_view s, double& out) {
    if (s.empty()) return FloatStatus::Syntax;
    bool neg = false;
    std::string_view body = s;
    if (body[0] == '+' || body[0] == '-') {
        neg = body[0] == '-';
        body.remove_prefix(1);
    }
    bool hex = body.size() >= 2 && body[0] == '0' && lower(body[1]) == 'x';
    if (hex) body.remove_prefix(2);
    // Check the shape first; the conversion below is more lenient.
    std::string clean;
    // The loop copies the literal into clean without underscores, so 1_000.5e3 becomes 1000.5e3.
    // It also keeps out words such as inf and nan, which from_chars would accept.
    bool sawDigits = false, sawDot = false, sawExp = false, underscores = false;
    for (size_t i = 0; i < body.size(); i++) {
        char c = body[i];
        if (c == '_') {
            underscores = true;
            continue;
        }
        if (c == '.' && !sawDot && !sawExp) {
            sawDot = true;
        } else if (!sawExp && ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f'))) {
            // In a hexadecimal mantissa e is a digit, which is why the exponent there is
            // introduced by p.
            sawDigits = true;
        } else if (sawDigits && !sawExp && lower(c) == (hex ? 'p' : 'e')) {
            sawExp = true;
            clean.push_back(c);
            if (i + 1 < body.size() && (body[i + 1] == '+' || body[i + 1] == '-')) clean.push_back(body[++i]);
            size_t digitsFrom = clean.size();
            // Consumes the rest of the literal: an exponent has decimal digits only, even after a
            // hexadecimal mantissa, and needs at least one.
            for (i++; i < body.size(); i++) {
                if (body[i] == '_') {
                    underscores = true;
                    continue;
                }
                if (body[i] < '0' || body[i] > '9') return FloatStatus::Syntax;
                clean.push_back(body[i]);
            }
            if (clean.size() == digitsFrom) return FloatStatus::Syntax;
            break;
        } else {
            return FloatStatus::Syntax;
        }
        clean.push_back(c);
    }
    if (!sawDigits) return FloatStatus::Syntax;
    if (hex && !sawExp) return FloatStatus::Syntax;  // a hexadecimal mantissa needs a p exponent
    // Judged on s, not body, so that the underscore in 0x_1p4 is seen to follow a prefix.
    if (underscores && !underscoreOK(s)) return FloatStatus::Syntax;
    double v = 0;
    auto r = std::from_chars(clean.data(), clean.data() + clean.size(), v,
                             hex ? std::chars_format::hex : std::chars_format::general);
    if (r.ptr != clean.data() + clean.size()) return FloatStatus::Syntax;
    if (r.ec == std::errc::result_out_of_range) {
        // Too small rounds to zero; too large is an error.
        if (!belowRange(clean, hex)) return FloatStatus::Range;
        v = 0;
    } else if (r.ec != std::errc()) {
        return FloatStatus::Syntax;
    }
    // Applying the sign last keeps it on zero: -0.0 and a negative literal too small to represent
    // both give negative zero.
    out = neg ? -v : v;
    return FloatStatus::Ok;
}

// Reads one character or escape from the front of s and leaves the rest in tail. Each early return
// of r before ok is set reports failure, including for empty input and for an unescaped closing
// quote.
UnquotedChar UnquoteChar(std::string_view s, char quote) {
    UnquotedChar r;
    if (s.empty()) return r;
    auto c = static_cast<unsigned char>(s[0]);
    if (c == static_cast<unsigned char>(quote) && (quote == '\'' || quote == '"')) return r;
    if (c >= 0x80) {
        Decoded d = DecodeRune(s);
        r.ok = true, r.value = d.rune, r.multibyte = true, r.tail = s.substr(d.width);
        return r;
    }
    if (c != '\\') {
        r.ok = true, r.value = c, r.tail = s.substr(1);
        return r;
    }
    if (s.size() <= 1) return r;
    char e = s[1];
    s.remove_prefix(2);
    switch (e) {
    case 'a': r.value = '\a'; break;
    case 'b': r.value = '\b'; break;
    case 'f': r.value = '\f'; break;
    case 'n': r.value = '\n'; break;
    case 'r': r.value = '\r'; break;
    case 't': r.value = '\t'; break;
    case 'v': r.value = '\v'; break;
    case 'x':
    case 'u':
    case 'U': {
        size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        if (s.size() < n) return r;
        char32_t v = 0;
        for (size_t j = 0; j < n; j++) {
            char h = s[j];
            unsigned d;
            if (h >= '0' && h <= '9') {
                d = static_cast<unsigned>(h - '0');
            } else if (lower(h) >= 'a' && lower(h) <= 'f') {
                d = static_cast<unsigned>(lower(h) - 'a' + 10);
            } else {
                return r;
            }
            v = (v << 4) | d;
        }
        s.remove_prefix(n);
        if (e != 'x') {
            if (!ValidRune(v)) return r;
            r.multibyte = true;
        }
        r.value = v;
        break;
    }
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7': {
        // Exactly three octal digits: \101 goes 1, 8, 65. The limit of 255 below matters because
        // three digits reach 511, more than a byte holds.
        char32_t v = static_cast<char32_t>(e - '0');
        if (s.size() < 2) return r;
        for (size_t j = 0; j < 2; j++) {
            if (s[j] < '0' || s[j] > '7') return r;
            v = (v << 3) | static_cast<char32_t>(s[j] - '0');
        }
        s.remove_prefix(2);
        if (v > 255) return r;
        r.value = v;
        break;
    }
    case '\\': r.value = '\\'; break;
    case '\'':
    case '"':
        // Only the quote that delimits the literal may be escaped, so \' is an error inside double
        // quotes.
        if (e != quote) return r;
        r.value = static_cast<char32_t>(e);
        break;
    default: return r;
    }
    r.ok = true;
    r.tail = s;
    return r;
}

std::optional<std::string> Unquote(std::string_view s) {
    // With fewer than two characters, a lone quote would serve as both the opening and the closing
    // one.
    if (s.size() < 2) return std::nullopt;
    char quote = s[0];
    if (quote != s.back()) return std::nullopt;
    std::string_view in = s.substr(1, s.size() - 2);
    if (quote == '`') {
        if (in.find('`') != std::string_view::npos) return std::nullopt;
        std::string out;
        out.reserve(in.size());
        for (char c : in)
            if (c != '\r') out.push_back(c);
        return out;
    }
    if (quote != '"') return std::nullopt;
    // Shortcut for text that needs no translation. Whatever fails these tests goes through the
    // loop below, which either converts it or refuses it.
    if (in.find('\\') == std::string_view::npos && in.find('\n') == std::string_view::npos && ValidUtf8(in) &&
        in.find('"') == std::string_view::npos)
        return std::string(in);
    std::string out;
    out.reserve(in.size());
    while (!in.empty()) {
        if (in[0] == '\n') return std::nullopt;
        // Also catches a closing quote that was really escaped: in "a\" the inner text ends in a
        // bare backslash, which is refused.
        UnquotedChar c = UnquoteChar(in, '"');
        if (!c.ok) return std::nullopt;
        in = c.tail;
        // Byte escapes are appended as they are, even above 0x7F, so the result need not be valid
        // UTF-8.
        if (c.value < 0x80 || !c.multibyte) {
            out.push_back(static_cast<char>(c.value));
        } else {
            AppendRune(out, c.value);
        }
    }
    return out;
}

}  // namespace tw::tmpl
