/*
 * Renders template values as text, either in their default form or under a printf-style format
 * string, appending to a string the caller owns. The Append functions at the end are the way in:
 * each builds a Printer on the output string, and values then pass through PrintArg to printValue,
 * which picks a formatter by kind. Flags for the current verb live in one shared struct, so code
 * that changes a flag for a nested step must put it back. Floats take a separate path through
 * AppendFloat, which needs no Printer. Bad verbs and arguments never fail; they leave a "%!" note
 * in the output.
 */
#include "template/format.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "template/unicode.h"

namespace tw::tmpl {

namespace {

// Index 16 holds the letter of the 0x prefix, so one table pointer fixes the case of both the
// digits and the prefix. kLowerHex has no such entry and must not be used where digits[16] is
// read.
const char kLowerDigits[] = "0123456789abcdefx";
const char kUpperDigits[] = "0123456789ABCDEFX";
const char kLowerHex[] = "0123456789abcdef";

// ---- floating point ----

// Decimal digits without trailing zeros; the value is 0.d1d2... times 10^dp.
struct Decimal {
    // Empty for zero, so code that reads the first digit has to check the length first.
    std::string d;
    // May be negative or exceed the digit count: 0.0125 is "125" with dp -1, and 12500 is "125"
    // with dp 5.
    int dp = 0;
};

// Reads the digits and exponent of a to_chars scientific rendering.
Decimal fromScientific(const char* first, const char* last) {
    // For "1.25e+02" the digits are "125" and the exponent 2, which gives dp 3, since 0.125 times
    // 10^3 is 125.
    Decimal dec;
    const char* e = static_cast<const char*>(std::memchr(first, 'e', last - first));
    for (const char* p = first; p < e; p++)
        if (*p != '.') dec.d.push_back(*p);
    int exp = 0;
    // from_chars rejects a leading plus but accepts a minus, so only the plus is stepped over.
    std::from_chars(e + 1 + (e[1] == '+'), last, exp);
    // Scientific form has one digit before the point while Decimal has none, hence the shift by
    // one.
    dec.dp = exp + 1;
    while (!dec.d.empty() && dec.d.back() == '0') dec.d.pop_back();
    if (dec.d.empty()) dec.dp = 0;
    return dec;
}

// ndigits < 0: the shortest digits that read back as v; else v rounded to ndigits digits.
Decimal decimalDigits(double v, int ndigits) {
    // Zero yields no digits and dp 0; the formatters below write the '0' themselves.
    if (v == 0) return {};
    // The 40 spare bytes cover the point, the exponent and the at most 17 digits of the shortest
    // form, so the to_chars result is not checked.
    std::string buf(static_cast<size_t>(std::max(ndigits, 0)) + 40, '\0');
    std::to_chars_result r =
        ndigits < 0 ? std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific)
                    : std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific, ndigits - 1);
    return fromScientific(buf.data(), r.ptr);
}

// Writes d.ddde±dd with prec digits after the point, padding with zeros when d runs out. Digits
// "125" with dp 3 and prec 4 give 1.2500e+02. It does not round, so d must already be cut to the
// wanted length.
void fmtE(std::string& out, bool neg, const Decimal& d, int prec, char fmt) {
    if (neg) out.push_back('-');
    const int nd = static_cast<int>(d.d.size());
    out.push_back(nd ? d.d[0] : '0');
    if (prec > 0) {
        out.push_back('.');
        int i = 1;
        int m = std::min(nd, prec + 1);
        if (i < m) {
            out.append(d.d, i, m - i);
            i = m;
        }
        for (; i <= prec; i++) out.push_back('0');
    }
    out.push_back(fmt);
    // Zero has no meaningful dp, so its exponent is fixed at 0 instead of the -1 the formula would
    // give.
    int exp = nd == 0 ? 0 : d.dp - 1;
    out.push_back(exp < 0 ? '-' : '+');
    if (exp < 0) exp = -exp;
    // The exponent has at least two digits; three are enough for a double, whose decimal exponent
    // stays within -324 to 308.
    if (exp < 10) {
        out.push_back('0');
        out.push_back(static_cast<char>('0' + exp));
    } else if (exp < 100) {
        out.push_back(static_cast<char>('0' + exp / 10));
        out.push_back(static_cast<char>('0' + exp % 10));
    } else {
        out.push_back(static_cast<char>('0' + exp / 100));
        out.push_back(static_cast<char>('0' + exp / 10 % 10));
        out.push_back(static_cast<char>('0' + exp % 10));
    }
}

// Writes plain decimal notation without rounding. Places outside the stored digits become '0',
// both between the last digit and the point and just after the point.
void fmtF(std::string& out, bool neg, const Decimal& d, int prec) {
    if (neg) out.push_back('-');
    const int nd = static_cast<int>(d.d.size());
    if (d.dp > 0) {
        int m = std::min(nd, d.dp);
        out.append(d.d, 0, m);
        for (; m < d.dp; m++) out.push_back('0');
    } else {
        out.push_back('0');
    }
    if (prec > 0) {
        out.push_back('.');
        for (int i = 1; i <= prec; i++) {
            // Index of the digit for decimal place i. With "125" and dp -1, place 1 gives j = -1
            // and prints '0', then places 2 to 4 print 1, 2 and 5, making 0.0125.
            int j = d.dp + i - 1;
            out.push_back(j >= 0 && j < nd ? d.d[j] : '0');
        }
    }
}

void appendUnsigned(std::string& out, uint64_t u) {
    // The largest uint64_t has 20 digits, so to_chars cannot run out of room.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, u);
    out.append(buf, r.ptr);
}

// Mantissa and binary exponent with value = mant * 2^(exp-52).
void splitDouble(double v, uint64_t& mant, int& exp) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    exp = static_cast<int>((bits >> 52) & 0x7FF);
    mant = bits & ((uint64_t(1) << 52) - 1);
    // Subnormals and zero have no implicit leading 1 and share the exponent of the smallest normal
    // numbers, so the exponent is raised by one instead of setting bit 52.
    if (exp == 0) {
        exp++;
    } else {
        mant |= uint64_t(1) << 52;
    }
    exp -= 1023;
}

// Writes the integer mantissa and the power of two, both in decimal: 1.0 becomes
// 4503599627370496p-52.
void fmtB(std::string& out, bool neg, double v) {
    uint64_t mant;
    int exp;
    splitDouble(v, mant, exp);
    if (neg) out.push_back('-');
    appendUnsigned(out, mant);
    out.push_back('p');
    exp -= 52;
    if (exp >= 0) out.push_back('+');
    out += std::to_string(exp);
}

// Writes hexadecimal floating point, such as 0x1.8p+00 for 1.5. The mantissa is kept with its
// leading 1 at bit 60, so each hex digit can be read from bits 60 to 63 after a shift by four. A
// negative prec prints as many digits as the value needs.
void fmtX(std::string& out, bool neg, double v, int prec, char fmt) {
    uint64_t mant;
    int exp;
    splitDouble(v, mant, exp);
    // splitDouble gives zero the subnormal exponent; without this reset zero would print with a
    // large negative power.
    if (mant == 0) exp = 0;
    // Put the leading 1 (if any) at bit 60.
    mant <<= 60 - 52;
    // Only subnormals need this loop, as normal numbers already have the bit set. The test for
    // zero keeps it from running forever.
    while (mant != 0 && (mant & (uint64_t(1) << 60)) == 0) {
        mant <<= 1;
        exp--;
    }
    // From 15 hex digits up nothing can be lost, because a double has only 13 after the point.
    if (prec >= 0 && prec < 15) {
        unsigned shift = static_cast<unsigned>(prec * 4);
        uint64_t extra = (mant << shift) & ((uint64_t(1) << 60) - 1);
        mant >>= 60 - shift;
        // Rounds half to even: the kept low bit is mixed into the dropped part, so an exact half
        // rounds up only when the kept digit is odd. For 1.5 with prec 0, extra is exactly 2^59
        // and mant is 1, so mant becomes 2.
        if ((extra | (mant & 1)) > (uint64_t(1) << 59)) mant++;
        mant <<= 60 - shift;
        // Rounding carried past the leading digit, so the mantissa is halved and the exponent
        // raised; 1.5 with prec 0 ends as 0x1p+01.
        if (mant & (uint64_t(1) << 61)) {
            mant >>= 1;
            exp++;
        }
    }
    const char* hex = fmt == 'X' ? "0123456789ABCDEF" : kLowerHex;
    if (neg) out.push_back('-');
    out.push_back('0');
    out.push_back(fmt);
    out.push_back(static_cast<char>('0' + ((mant >> 60) & 1)));
    // Drops the leading digit just written and brings the first fraction digit to the top four
    // bits.
    mant <<= 4;
    if (prec < 0 && mant != 0) {
        out.push_back('.');
        while (mant != 0) {
            out.push_back(hex[(mant >> 60) & 15]);
            mant <<= 4;
        }
    } else if (prec > 0) {
        out.push_back('.');
        for (int i = 0; i < prec; i++) {
            out.push_back(hex[(mant >> 60) & 15]);
            mant <<= 4;
        }
    }
    out.push_back(fmt == 'X' ? 'P' : 'p');
    out.push_back(exp < 0 ? '-' : '+');
    if (exp < 0) exp = -exp;
    if (exp < 10) out.push_back('0');
    out += std::to_string(exp);
}

}  // namespace

// Tells whether s can stand between backquotes on one line and read back unchanged, since such a
// literal has no escapes. An empty string qualifies.
bool CanBackquote(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        Decoded d = DecodeRune(s.substr(i));
        i += d.width;
        if (d.width > 1) {
            // A byte order mark is invisible in the output, so it has to be shown as an escape
            // instead.
            if (d.rune == 0xFEFF) return false;
            continue;
        }
        // An error rune gets this far only with a width of at most 1, which marks a byte that did
        // not decode; wider runes have already been passed above.
        if (d.rune == kRuneError) return false;
        // Tab is the one control character let through; newlines, the backquote itself and DEL
        // force the quoted form.
        if ((d.rune < ' ' && d.rune != '\t') || d.rune == '`' || d.rune == 0x7F) return false;
    }
    return true;
}

// Formats v with verb b, x, X, f, e, E, g or G; a negative prec asks for the shortest digits that
// read back as v. The sign is split off first and the rest works on the absolute value. Only
// negative numbers and +Inf come out with a sign.
void AppendFloat(std::string& out, double v, char fmt, int prec) {
    if (std::isnan(v)) {
        out += "NaN";
        return;
    }
    // signbit rather than a comparison, so that negative zero keeps its minus.
    const bool neg = std::signbit(v);
    if (std::isinf(v)) {
        out += neg ? "-Inf" : "+Inf";
        return;
    }
    const double a = std::fabs(v);
    switch (fmt) {
    case 'b': fmtB(out, neg, a); return;
    case 'x':
    case 'X': fmtX(out, neg, a, prec, fmt); return;
    case 'f':
        if (prec >= 0) {
            // The largest double has 309 digits before the point, so 330 extra bytes always leave
            // room for the point and prec decimals.
            std::string buf(static_cast<size_t>(prec) + 330, '\0');
            auto r = std::to_chars(buf.data(), buf.data() + buf.size(), a, std::chars_format::fixed, prec);
            if (neg) out.push_back('-');
            out.append(buf.data(), r.ptr);
            return;
        }
        break;
    default: break;
    }
    const bool shortest = prec < 0;
    Decimal d;
    // Shortest digits come first and the precision is then derived from their count. For 0.0125
    // there are 3 digits and dp -1, so 'f' needs 4 decimals and 'e' needs 2.
    if (shortest) {
        d = decimalDigits(a, -1);
        const int nd = static_cast<int>(d.d.size());
        switch (fmt) {
        case 'e':
        case 'E': prec = std::max(nd - 1, 0); break;
        case 'f': prec = std::max(nd - d.dp, 0); break;
        default: prec = nd; break;
        }
    } else if (fmt == 'e' || fmt == 'E') {
        // Precision for e counts digits after the point, so one more significant digit is needed.
        d = decimalDigits(a, prec + 1);
    } else {
        // Precision for g counts significant digits, and zero of them is treated as one.
        if (prec == 0) prec = 1;
        d = decimalDigits(a, prec);
    }
    const int nd = static_cast<int>(d.d.size());
    switch (fmt) {
    case 'e':
    case 'E': fmtE(out, neg, d, prec, fmt); return;
    case 'f': fmtF(out, neg, d, prec); return;
    default: break;
    }
    // g and G
    int eprec = prec;
    if (eprec > nd && nd >= d.dp) eprec = nd;
    // The shortest form switches to an exponent at 10^6, whatever its digit count: 123456 stays as
    // it is and 1234567 becomes 1.234567e+06.
    if (shortest) eprec = 6;
    int exp = d.dp - 1;
    if (exp < -4 || exp >= eprec) {
        // Caps the precision at the digits present, so g shows no trailing zeros.
        if (prec > nd) prec = nd;
        fmtE(out, neg, d, prec - 1, fmt == 'g' ? 'e' : 'E');
        return;
    }
    // What remains after the integer part is the number of decimals: 1.25 has 3 digits and dp 1,
    // so 2 decimals. For 100 the difference is negative and max turns it into none.
    if (prec > d.dp) prec = nd;
    fmtF(out, neg, d, std::max(prec - d.dp, 0));
}

// ---- the printer ----

namespace {

// State of one verb, reset for each percent sign. sharpV replaces sharp for %#v: it asks for type
// names, braces and quoted strings, while sharp itself is cleared so that numbers inside get no
// prefix. wid and prec count only when their Present flag is set.
struct Flags {
    bool plus = false, minus = false, sharp = false, space = false, zero = false;
    bool plusV = false, sharpV = false;
    bool widPresent = false, precPresent = false;
    int wid = 0, prec = 0;
};

// Appends formatted values to a string it holds by reference, so that string must outlive the
// printer. f is public because the Append functions set it between arguments.
class Printer {
public:
    explicit Printer(std::string& out) : buf_(out) {}

    void PrintArg(const Value& arg, char32_t verb);
    void DoPrintf(std::string_view format, const Value* args, size_t count);
    Flags f;

private:
    void writePadding(int n) {
        if (n <= 0) return;
        // Zeros are used only on the left; on the right they would change how a number reads.
        buf_.append(static_cast<size_t>(n), f.zero && !f.minus ? '0' : ' ');
    }
    void pad(std::string_view s) {
        if (!f.widPresent || f.wid == 0) {
            buf_.append(s);
            return;
        }
        // Width counts runes, not bytes, so text outside ASCII still lines up.
        int width = f.wid - static_cast<int>(RuneCount(s));
        if (!f.minus) {
            writePadding(width);
            buf_.append(s);
        } else {
            buf_.append(s);
            writePadding(width);
        }
    }
    // Cuts s to the precision counted in runes and never splits one: precision 2 turns "héllo"
    // into "hé", which is three bytes.
    std::string_view truncate(std::string_view s) const {
        if (!f.precPresent) return s;
        int n = f.prec;
        for (size_t i = 0; i < s.size();) {
            if (--n < 0) return s.substr(0, i);
            // Moves on by at least one byte, so the loop ends even if a decode reports no width.
            i += std::max<size_t>(DecodeRune(s.substr(i)).width, 1);
        }
        return s;
    }

    void badVerb(char32_t verb, const Value* arg);
    void fmtBool(bool v, char32_t verb, const Value& arg);
    void fmtInteger(uint64_t u, bool isSigned, char32_t verb, const Value& arg);
    void fmtIntegerBase(uint64_t u, int base, bool isSigned, char32_t verb, const char* digits);
    void fmtUnicode(uint64_t u);
    void fmtFloat(double v, char32_t verb, const Value& arg);
    void fmtFloatVerb(double v, char verb, int prec);
    void fmtString(const std::string& s, char32_t verb, const Value& arg);
    void fmtSx(std::string_view s, const char* digits);
    void fmtQ(std::string_view s);
    void fmtPointer(const Value& v, char32_t verb);
    // Prints v in hex with the 0x prefix decided by the caller. The sharp flag is borrowed for
    // that and restored, because the same flags serve the next element of a list or map.
    void fmt0x64(uint64_t v, bool leading0x) {
        bool sharp = f.sharp;
        f.sharp = leading0x;
        fmtIntegerBase(v, 16, false, 'v', kLowerDigits);
        f.sharp = sharp;
    }
    void printValue(const Value& v, char32_t verb);

    std::string& buf_;
};

// Writes a note such as %!z(type=value) in place of the value. The recursion stops there, since
// every kind accepts verb 'v'. Width and other flags still apply to the value inside.
void Printer::badVerb(char32_t verb, const Value* arg) {
    buf_ += "%!";
    AppendRune(buf_, verb);
    buf_.push_back('(');
    if (arg && arg->IsValid()) {
        buf_ += arg->TypeName();
        buf_.push_back('=');
        PrintArg(*arg, 'v');
    } else {
        buf_ += "<nil>";
    }
    buf_.push_back(')');
}

void Printer::fmtBool(bool v, char32_t verb, const Value& arg) {
    if (verb == 't' || verb == 'v') {
        pad(v ? "true" : "false");
        return;
    }
    badVerb(verb, &arg);
}

// Builds the number backwards in tmp, in the order digits, zeros, base prefix, sign, and reverses
// it once at the end. The prefixes are therefore stored reversed, "b0" for 0b.
void Printer::fmtIntegerBase(uint64_t u, int base, bool isSigned, char32_t verb, const char* digits) {
    const bool negative = isSigned && static_cast<int64_t>(u) < 0;
    // Negating in unsigned arithmetic also works for the smallest int64_t, whose magnitude has no
    // signed form.
    if (negative) u = ~u + 1;
    int prec = 0;
    // An explicit precision is the least number of digits and switches zero padding off: %08.3d of
    // 7 gives five spaces and 007.
    if (f.precPresent) {
        prec = f.prec;
        // Precision 0 and value 0 print nothing but the padding.
        if (prec == 0 && u == 0) {
            bool zero = f.zero;
            f.zero = false;
            writePadding(f.wid);
            f.zero = zero;
            return;
        }
    } else if (f.zero && !f.minus && f.widPresent) {
        // Zero padding is done as a precision so the zeros land after the sign: -42 in width 6
        // gets precision 5 and becomes -00042.
        prec = f.wid;
        if (negative || f.plus || f.space) prec--;  // room for the sign
    }
    // Digits are produced right to left.
    std::string tmp;
    // Up to 64 binary digits plus prefix and sign fit in the extra 70 bytes.
    tmp.reserve(static_cast<size_t>(std::max(prec, 0)) + 70);
    // A do loop, so that zero still yields one digit.
    do {
        tmp.push_back(digits[u % static_cast<uint64_t>(base)]);
        u /= static_cast<uint64_t>(base);
    } while (u != 0);
    while (static_cast<int>(tmp.size()) < prec) tmp.push_back('0');
    if (f.sharp) {
        switch (base) {
        case 2: tmp += "b0"; break;
        case 8:
            // Octal's prefix is a single 0, which is left out when the number already starts with
            // one.
            if (tmp.back() != '0') tmp.push_back('0');
            break;
        case 16:
            tmp.push_back(digits[16]);
            tmp.push_back('0');
            break;
        default: break;
        }
    }
    if (verb == 'O') tmp += "o0";
    if (negative) {
        tmp.push_back('-');
    } else if (f.plus) {
        tmp.push_back('+');
    } else if (f.space) {
        tmp.push_back(' ');
    }
    std::string s(tmp.rbegin(), tmp.rend());
    // Zero padding was done above as precision, or is off because of an explicit precision.
    bool zero = f.zero;
    f.zero = false;
    pad(s);
    f.zero = zero;
}

// Writes U+ and at least four upper-case hex digits, so 0x41 becomes U+0041; a precision can only
// raise that minimum. Negative integers arrive here as large unsigned values and print as sixteen
// digits.
void Printer::fmtUnicode(uint64_t u) {
    int prec = 4;
    if (f.precPresent && f.prec > 4) prec = f.prec;
    std::string hex;
    const uint64_t value = u;
    do {
        hex.push_back(kUpperDigits[u & 0xF]);
        u >>= 4;
        prec--;
    } while (u != 0);
    for (; prec > 0; prec--) hex.push_back('0');
    std::string s = "U+";
    s.append(hex.rbegin(), hex.rend());
    // %#U adds the character itself when it is printable.
    if (f.sharp && value <= kMaxRune && IsPrint(static_cast<char32_t>(value))) {
        s += " '";
        AppendRune(s, static_cast<char32_t>(value));
        s += "'";
    }
    bool zero = f.zero;
    f.zero = false;
    pad(s);
    f.zero = zero;
}

void Printer::fmtInteger(uint64_t u, bool isSigned, char32_t verb, const Value& arg) {
    switch (verb) {
    case 'v':
        if (f.sharpV && !isSigned) {
            fmt0x64(u, true);
        } else {
            fmtIntegerBase(u, 10, isSigned, verb, kLowerDigits);
        }
        return;
    case 'd': fmtIntegerBase(u, 10, isSigned, verb, kLowerDigits); return;
    case 'b': fmtIntegerBase(u, 2, isSigned, verb, kLowerDigits); return;
    case 'o':
    case 'O': fmtIntegerBase(u, 8, isSigned, verb, kLowerDigits); return;
    case 'x': fmtIntegerBase(u, 16, isSigned, verb, kLowerDigits); return;
    case 'X': fmtIntegerBase(u, 16, isSigned, verb, kUpperDigits); return;
    case 'c': {
        // Values beyond the last code point, including negative ones after the cast to unsigned,
        // are shown as the error rune.
        char32_t r = u > kMaxRune ? kRuneError : static_cast<char32_t>(u);
        std::string s;
        AppendRune(s, r);
        pad(s);
        return;
    }
    case 'q': {
        char32_t r = u > kMaxRune ? kRuneError : static_cast<char32_t>(u);
        std::string s;
        AppendQuotedRune(s, r, f.plus);
        pad(s);
        return;
    }
    case 'U': fmtUnicode(u); return;
    default: badVerb(verb, &arg);
    }
}

// Formats through AppendFloat and then applies the flags. num always holds a sign at index 0 while
// it is worked on, and that sign is dropped at the end if it should not show. prec is the verb's
// default, and an explicit precision overrides it.
void Printer::fmtFloatVerb(double v, char verb, int prec) {
    if (f.precPresent) prec = f.prec;
    std::string num = "+";
    AppendFloat(num, v, verb, prec);
    // AppendFloat wrote its own sign, so the one put in beforehand goes.
    if (num[1] == '-' || num[1] == '+') {
        num.erase(0, 1);
    }
    if (f.space && num[0] == '+' && !f.plus) num[0] = ' ';
    // Infinities and NaN are not padded with zeros.
    if (num[1] == 'I' || num[1] == 'N') {
        bool zero = f.zero;
        f.zero = false;
        // NaN loses the added plus unless a sign was asked for, while +Inf keeps its own.
        if (num[1] == 'N' && !f.space && !f.plus) num.erase(0, 1);
        pad(num);
        f.zero = zero;
        return;
    }
    // The sharp flag forces a decimal point and keeps trailing zeros of %g.
    if (f.sharp && verb != 'b') {
        int digits = 0;
        if (verb == 'v' || verb == 'g' || verb == 'G' || verb == 'x') {
            // digits is the number of significant digits still owed. %#g of 1 starts at 6, counts
            // one, and adds five zeros after the new point to give 1.00000. For e and f it stays
            // 0, so only the point is forced.
            digits = prec;
            if (digits == -1) digits = 6;
        }
        std::string tail;
        bool hasDecimalPoint = false, sawNonzeroDigit = false;
        for (size_t i = 1; i < num.size(); i++) {
            char c = num[i];
            if (c == '.') {
                hasDecimalPoint = true;
                continue;
            }
            // The exponent is set aside so that the point and zeros go before it. In hex output e
            // is an ordinary digit, so only p ends the mantissa there.
            if (c == 'p' || c == 'P' || ((c == 'e' || c == 'E') && verb != 'x' && verb != 'X')) {
                tail = num.substr(i);
                num.resize(i);
                break;
            }
            if (c != '0') sawNonzeroDigit = true;
            if (sawNonzeroDigit) digits--;
        }
        if (!hasDecimalPoint) {
            // A lone 0 was not counted as significant in the loop, but it takes up one digit here.
            if (num.size() == 2 && num[1] == '0') digits--;
            num.push_back('.');
        }
        for (; digits > 0; digits--) num.push_back('0');
        num += tail;
    }
    if (f.plus || num[0] != '+') {
        // Zero padding goes between the sign and the digits.
        if (f.zero && !f.minus && f.widPresent && f.wid > static_cast<int>(num.size())) {
            buf_.push_back(num[0]);
            writePadding(f.wid - static_cast<int>(num.size()));
            buf_.append(num, 1);
            return;
        }
        pad(num);
        return;
    }
    // With no sign to show, pad can put zeros or spaces straight in front of the digits.
    pad(std::string_view(num).substr(1));
}

// Chooses the default precision: -1 for the shortest exact digits, 6 decimals for e and f.
void Printer::fmtFloat(double v, char32_t verb, const Value& arg) {
    switch (verb) {
    case 'v': fmtFloatVerb(v, 'g', -1); return;
    case 'b':
    case 'g':
    case 'G':
    case 'x':
    case 'X': fmtFloatVerb(v, static_cast<char>(verb), -1); return;
    case 'f':
    case 'e':
    case 'E': fmtFloatVerb(v, static_cast<char>(verb), 6); return;
    case 'F': fmtFloatVerb(v, 'f', 6); return;
    default: badVerb(verb, &arg);
    }
}

// Writes the bytes of s as hex pairs. The final width is worked out beforehand so padding can be
// written directly, without a temporary string. Precision limits bytes here, not runes.
void Printer::fmtSx(std::string_view s, const char* digits) {
    int length = static_cast<int>(s.size());
    if (f.precPresent && f.prec < length) length = f.prec;
    int width = 2 * length;
    if (width > 0) {
        if (f.space) {
            // With both flags each byte carries its own 0x: three bytes take 3 * 4 plus 2 spaces,
            // 14 in all. With sharp alone there is one prefix and the width is 8.
            if (f.sharp) width *= 2;
            width += length - 1;
        } else if (f.sharp) {
            width += 2;
        }
    } else {
        if (f.widPresent) writePadding(f.wid);
        return;
    }
    if (f.widPresent && f.wid > width && !f.minus) writePadding(f.wid - width);
    if (f.sharp) {
        buf_.push_back('0');
        buf_.push_back(digits[16]);
    }
    for (int i = 0; i < length; i++) {
        if (f.space && i > 0) {
            buf_.push_back(' ');
            if (f.sharp) {
                buf_.push_back('0');
                buf_.push_back(digits[16]);
            }
        }
        auto c = static_cast<unsigned char>(s[i]);
        buf_.push_back(digits[c >> 4]);
        buf_.push_back(digits[c & 0xF]);
    }
    if (f.widPresent && f.wid > width && f.minus) writePadding(f.wid - width);
}

void Printer::fmtQ(std::string_view s) {
    // Cut before quoting, so precision counts the runes of the source text and the closing quote
    // is never lost.
    s = truncate(s);
    if (f.sharp && CanBackquote(s)) {
        std::string q = "`";
        q.append(s);
        q.push_back('`');
        pad(q);
        return;
    }
    std::string q;
    AppendQuoted(q, s, f.plus);
    pad(q);
}

void Printer::fmtString(const std::string& s, char32_t verb, const Value& arg) {
    switch (verb) {
    case 'v':
        if (f.sharpV) {
            fmtQ(s);
        } else {
            pad(truncate(s));
        }
        return;
    case 's': pad(truncate(s)); return;
    case 'x': fmtSx(s, kLowerDigits); return;
    case 'X': fmtSx(s, kUpperDigits); return;
    case 'q': fmtQ(s); return;
    default: badVerb(verb, &arg);
    }
}

// The address of the payload object identifies a list, map or function; other kinds have none and
// give 0.
uint64_t payloadAddress(const Value& v) {
    switch (v.GetKind()) {
    case Kind::List: return reinterpret_cast<uintptr_t>(&v.AsList());
    case Kind::Map: return reinterpret_cast<uintptr_t>(&v.AsMap());
    case Kind::Func: return reinterpret_cast<uintptr_t>(&v.AsFunc());
    default: return 0;
    }
}

void Printer::fmtPointer(const Value& v, char32_t verb) {
    if (v.GetKind() != Kind::List && v.GetKind() != Kind::Map && v.GetKind() != Kind::Func) {
        badVerb(verb, &v);
        return;
    }
    uint64_t u = payloadAddress(v);
    switch (verb) {
    case 'v':
        if (f.sharpV) {
            buf_.push_back('(');
            buf_ += v.TypeName();
            buf_ += ")(";
            fmt0x64(u, true);
            buf_.push_back(')');
        } else {
            // For pointers the sharp flag works the other way round and removes the 0x prefix.
            fmt0x64(u, !f.sharp);
        }
        return;
    case 'p': fmt0x64(u, !f.sharp); return;
    case 'b':
    case 'o':
    case 'd':
    case 'x':
    case 'X': fmtInteger(u, false, verb, v); return;
    default: badVerb(verb, &v);
    }
}

// Dispatches on kind and calls itself for list and map elements. Elements share the verb and
// flags, so width applies to each one and not to the whole: %3d of a list of 1 and 2 gives [  1
// 2].
void Printer::printValue(const Value& v, char32_t verb) {
    switch (v.GetKind()) {
    case Kind::Invalid:
        // Only containers of untyped elements hold nil.
        buf_ += f.sharpV ? "interface {}(nil)" : "<nil>";
        return;
    case Kind::Bool: fmtBool(v.AsBool(), verb, v); return;
    case Kind::Int: fmtInteger(static_cast<uint64_t>(v.AsInt()), true, verb, v); return;
    case Kind::Float: fmtFloat(v.AsFloat(), verb, v); return;
    case Kind::String: fmtString(v.AsString(), verb, v); return;
    case Kind::List: {
        const auto& items = v.AsList().items;
        if (f.sharpV) {
            buf_ += v.TypeName();
            buf_.push_back('{');
        } else {
            buf_.push_back('[');
        }
        for (size_t i = 0; i < items.size(); i++) {
            if (i) buf_ += f.sharpV ? ", " : " ";
            printValue(items[i], verb);
        }
        buf_.push_back(f.sharpV ? '}' : ']');
        return;
    }
    case Kind::Map: {
        if (f.sharpV) {
            buf_ += v.TypeName();
            buf_.push_back('{');
        } else {
            buf_ += "map[";
        }
        bool first = true;
        v.AsMap().ForEach([&](const std::string& k, const Value& e) {
            if (!first) buf_ += f.sharpV ? ", " : " ";
            first = false;
            // The key is wrapped by address for this one call only, and goes through the same verb
            // as the element, so %d marks string keys as bad.
            printValue(Value::BorrowedString(&k), verb);
            buf_.push_back(':');
            printValue(e, verb);
            return true;
        });
        buf_.push_back(f.sharpV ? '}' : ']');
        return;
    }
    case Kind::Func: fmtPointer(v, verb); return;
    }
}

// Handles what concerns the argument as a whole, namely nil, T, p and w, before printValue gets to
// walk into containers.
void Printer::PrintArg(const Value& arg, char32_t verb) {
    if (!arg.IsValid()) {
        if (verb == 'T' || verb == 'v') {
            pad("<nil>");
        } else {
            badVerb(verb, nullptr);
        }
        return;
    }
    if (verb == 'T') {
        pad(truncate(arg.TypeName()));
        return;
    }
    // Caught here because printValue would apply p to every element of a list rather than to the
    // list itself.
    if (verb == 'p') {
        fmtPointer(arg, 'p');
        return;
    }
    // %w wraps errors, and no template value is one: the whole argument is
    // the bad one, not each element of a list or map.
    if (verb == 'w') {
        badVerb(verb, &arg);
        return;
    }
    printValue(arg, verb);
}

// Bounds widths and precisions taken from the format or from an argument, which keeps padding to a
// sane size.
bool tooLarge(int64_t x) { return x > 1000000 || x < -1000000; }

// Reads a decimal number at s[i..end); gives up on absurdly long numbers.
bool parseNum(std::string_view s, size_t& i, int& num) {
    num = 0;
    bool isNum = false;
    size_t j = i;
    for (; j < s.size() && s[j] >= '0' && s[j] <= '9'; j++) {
        // Checked before each further digit, so num never passes 10,000,009 and cannot overflow an
        // int. On giving up, i jumps to the end of s, which makes the caller report a missing
        // verb.
        if (tooLarge(num)) {
            i = s.size();
            num = 0;
            return false;
        }
        num = num * 10 + (s[j] - '0');
        isNum = true;
    }
    i = j;
    return isNum;
}

// Takes a '*' width or precision from the arguments. The argument is used up even when it is not
// an integer or is too large, so later verbs keep their places.
bool intFromArg(const Value* args, size_t count, size_t& argNum, int& num) {
    num = 0;
    bool isInt = false;
    if (argNum < count) {
        if (args[argNum].GetKind() == Kind::Int) {
            int64_t n = args[argNum].AsInt();
            if (!tooLarge(n)) {
                num = static_cast<int>(n);
                isInt = true;
            }
        }
        argNum++;
    }
    return isInt;
}

// Walks the format once, copying plain text and handling each verb in the fixed order flags,
// index, width, precision, index, verb. argNum points at the next argument and goes on from
// wherever an index last put it.
void Printer::DoPrintf(std::string_view format, const Value* args, size_t count) {
    const size_t end = format.size();
    size_t argNum = 0;
    bool afterIndex = false;
    // Stays set once any index is seen, because unused arguments can no longer be told from
    // deliberately skipped ones.
    bool reordered = false;
    bool goodArgNum = true;

    // "[n]" selects argument n (1-based) for the next use.
    auto argNumber = [&](size_t i, bool& found) -> size_t {
        found = false;
        if (i >= end || format[i] != '[') return i;
        reordered = true;
        size_t close = format.find(']', i + 1);
        // Without a closing bracket, or with too little text left to hold "[n]", only the bracket
        // itself is skipped.
        if (close == std::string_view::npos || end - i < 3) {
            goodArgNum = false;
            return i + 1;
        }
        size_t j = i + 1;
        int n;
        // The search text ends at the bracket, and j must reach it, so an index like [2x] is
        // refused.
        bool ok = parseNum(format.substr(0, close), j, n) && j == close;
        if (ok && n >= 1 && static_cast<size_t>(n - 1) < count) {
            argNum = static_cast<size_t>(n - 1);
            found = true;
            return close + 1;
        }
        goodArgNum = false;
        found = ok;
        return close + 1;
    };

    for (size_t i = 0; i < end;) {
        goodArgNum = true;
        size_t lasti = i;
        while (i < end && format[i] != '%') i++;
        if (i > lasti) buf_.append(format.substr(lasti, i - lasti));
        if (i >= end) break;
        i++;  // the percent sign
        f = Flags{};
        bool simple = false;
        for (; i < end; i++) {
            char c = format[i];
            if (c == '#') {
                f.sharp = true;
            } else if (c == '0') {
                f.zero = true;
            } else if (c == '+') {
                f.plus = true;
            } else if (c == '-') {
                f.minus = true;
            } else if (c == ' ') {
                f.space = true;
            } else {
                // Shortcut for verbs such as %d or %+v, with a lower-case letter right after the
                // flags. With no argument left it is not taken, and the slower path below reports
                // the gap.
                if (c >= 'a' && c <= 'z' && argNum < count) {
                    if (c == 'v') {
                        f.sharpV = f.sharp;
                        f.sharp = false;
                        f.plusV = f.plus;
                        f.plus = false;
                    }
                    PrintArg(args[argNum], static_cast<char32_t>(c));
                    argNum++;
                    i++;
                    simple = true;
                }
                break;
            }
        }
        if (simple) continue;

        i = argNumber(i, afterIndex);

        if (i < end && format[i] == '*') {
            i++;
            f.widPresent = intFromArg(args, count, argNum, f.wid);
            if (!f.widPresent) buf_ += "%!(BADWIDTH)";
            // A negative width from an argument means left alignment: -5 acts as width 5 with the
            // minus flag, so zero padding goes too.
            if (f.wid < 0) {
                f.wid = -f.wid;
                f.minus = true;
                f.zero = false;
            }
            afterIndex = false;
        } else {
            f.widPresent = parseNum(format, i, f.wid);
            // An index must stand directly before the '*' or verb that uses it, so %[1]5d is a bad
            // index.
            if (afterIndex && f.widPresent) goodArgNum = false;
        }

        if (i + 1 < end && format[i] == '.') {
            i++;
            if (afterIndex) goodArgNum = false;
            i = argNumber(i, afterIndex);
            if (i < end && format[i] == '*') {
                i++;
                f.precPresent = intFromArg(args, count, argNum, f.prec);
                // A negative precision argument counts as unusable and is reported like a
                // non-integer one.
                if (f.prec < 0) {
                    f.prec = 0;
                    f.precPresent = false;
                }
                if (!f.precPresent) buf_ += "%!(BADPREC)";
                afterIndex = false;
            } else {
                f.precPresent = parseNum(format, i, f.prec);
                // A point without digits means precision 0.
                if (!f.precPresent) {
                    f.prec = 0;
                    f.precPresent = true;
                }
            }
        }

        if (!afterIndex) i = argNumber(i, afterIndex);

        if (i >= end) {
            buf_ += "%!(NOVERB)";
            break;
        }

        char32_t verb = static_cast<unsigned char>(format[i]);
        size_t size = 1;
        if (verb >= 0x80) {
            Decoded d = DecodeRune(format.substr(i));
            verb = d.rune;
            size = d.width;
        }
        i += size;

        // Tested before the argument checks because a literal percent sign uses no argument; its
        // flags and width are ignored.
        if (verb == '%') {
            buf_.push_back('%');
        } else if (!goodArgNum) {
            buf_ += "%!";
            AppendRune(buf_, verb);
            buf_ += "(BADINDEX)";
        } else if (argNum >= count) {
            buf_ += "%!";
            AppendRune(buf_, verb);
            buf_ += "(MISSING)";
        } else {
            if (verb == 'v') {
                f.sharpV = f.sharp;
                f.sharp = false;
                f.plusV = f.plus;
                f.plus = false;
            }
            PrintArg(args[argNum], verb);
            argNum++;
        }
    }

    // Unused arguments are reported unless arguments were picked by index.
    if (!reordered && argNum < count) {
        // Clears the last verb's flags so its width does not spill into the report.
        f = Flags{};
        buf_ += "%!(EXTRA ";
        for (size_t k = argNum; k < count; k++) {
            if (k > argNum) buf_ += ", ";
            if (!args[k].IsValid()) {
                buf_ += "<nil>";
            } else {
                buf_ += args[k].TypeName();
                buf_.push_back('=');
                PrintArg(args[k], 'v');
            }
        }
        buf_.push_back(')');
    }
}

}  // namespace

// Gives the same text as verb v without flags. Strings and integers skip the Printer as a
// shortcut.
void AppendValue(std::string& out, const Value& v) {
    switch (v.GetKind()) {
    case Kind::String: out += v.AsString(); return;
    case Kind::Int: {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, v.AsInt());
        out.append(buf, r.ptr);
        return;
    }
    default: {
        Printer p(out);
        p.PrintArg(v, 'v');
    }
    }
}

// Puts a space between two neighbours only when neither is a string: "a", 1, 2, "b" gives a1 2b.
void AppendPrint(std::string& out, const std::vector<Value>& args) {
    Printer p(out);
    bool prevString = false;
    for (size_t i = 0; i < args.size(); i++) {
        bool isString = args[i].GetKind() == Kind::String;
        if (i > 0 && !isString && !prevString) out.push_back(' ');
        p.f = Flags{};
        p.PrintArg(args[i], 'v');
        prevString = isString;
    }
}

// Unlike AppendPrint, separates all arguments with a space, strings included, and ends with a
// newline even when there are none.
void AppendPrintln(std::string& out, const std::vector<Value>& args) {
    Printer p(out);
    for (size_t i = 0; i < args.size(); i++) {
        if (i > 0) out.push_back(' ');
        p.f = Flags{};
        p.PrintArg(args[i], 'v');
    }
    out.push_back('\n');
}

// args must point to count values; they are read in place during the call.
void AppendPrintf(std::string& out, std::string_view format, const Value* args, size_t count) {
    Printer p(out);
    p.DoPrintf(format, args, count);
}

}  // namespace tw::tmpl
