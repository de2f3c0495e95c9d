/*
 * Works out which type a YAML scalar has from its tag, its style and the spelling of its text,
 * without converting the text to a value. Resolve follows an alias, lets an explicit tag decide,
 * takes untagged nodes that are not plain for strings, and hands the rest to ResolvePlain. That
 * tests fixed words first, then timestamps, integers and floats, with helpers that must match the
 * whole text. The old boolean words and base 60 numbers are separate tests that Resolve does not
 * use.
 */
#include "yaml/resolve.h"

#include <string>

namespace tw::yaml {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isNullWord(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

bool allOf(std::string_view s, bool (*pred)(char)) {
    if (s.empty()) return false;
    for (char c : s)
        if (!pred(c)) return false;
    return true;
}

bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isOct(char c) { return c >= '0' && c <= '7'; }
bool isBin(char c) { return c == '0' || c == '1'; }

// Integers as YAML 1.1 and 1.2 readers both take them; the caller has dropped
// underscores already.
bool isIntSyntax(std::string_view s) {
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
    if (s.empty()) return false;
    // A prefix counts only with something after it: "0x1F" is tested as hex, but "0x" has just two
    // characters, falls through to the octal test and fails there.
    if (s.size() > 2 && s[0] == '0') {
        char p = s[1];
        if (p == 'x' || p == 'X') return allOf(s.substr(2), isHex);
        if (p == 'b' || p == 'B') return allOf(s.substr(2), isBin);
        if (p == 'o' || p == 'O') return allOf(s.substr(2), isOct);
    }
    // A leading zero calls for octal digits: "017" passes, "089" does not, and ResolvePlain then
    // takes "089" for a float, whose syntax allows leading zeros.
    if (s[0] == '0') return s.size() == 1 || allOf(s.substr(1), isOct);
    return allOf(s, isDigit);
}

size_t countDigits(std::string_view s, size_t i) {
    size_t n = 0;
    while (i + n < s.size() && isDigit(s[i + n])) ++n;
    return n;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool isFloatSyntax(std::string_view s) {
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i < s.size() && s[i] == '.') {
        size_t n = countDigits(s, i + 1);
        if (n == 0) return false;
        i += 1 + n;
    } else {
        size_t n = countDigits(s, i);
        if (n == 0) return false;
        i += n;
        if (i < s.size() && s[i] == '.') i += 1 + countDigits(s, i + 1);
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t n = countDigits(s, i);
        if (n == 0) return false;
        i += n;
    }
    return i == s.size();
}

// Reads 1 or 2 digits (exactly `fixed` when fixed > 0) at s[i].
bool readNumber(std::string_view s, size_t& i, int& out, size_t fixed = 0) {
    // A failure leaves i and out unchanged. With fixed, a longer run of digits is accepted and
    // only its first part taken; without it, three digits in a row fail, as the month in
    // "2001-123-01" does.
    size_t n = countDigits(s, i);
    if (n == 0 || (fixed ? n < fixed : false)) return false;
    if (fixed) n = fixed;
    else if (n > 2) return false;
    out = 0;
    for (size_t k = 0; k < n; ++k) out = out * 10 + (s[i + k] - '0');
    i += n;
    return true;
}

int daysIn(int month, int year) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// 2001-12-14, 2001-12-14T21:59:43.10Z, 2001-12-14t21:59:43+05:00 and
// 2001-12-14 21:59:43.10, the forms YAML readers turn into timestamps.
bool isTimestamp(std::string_view s) {
    // The shortest date, "2001-1-1", has 8 characters. This also settles that a '-' follows the
    // four digits of the year, so the step past it below needs no test.
    if (s.size() < 8 || countDigits(s, 0) != 4 || s[4] != '-') return false;
    size_t i = 0;
    int year = 0, month = 0, day = 0;
    if (!readNumber(s, i, year, 4)) return false;
    ++i;
    if (!readNumber(s, i, month) || i >= s.size() || s[i] != '-') return false;
    ++i;
    if (!readNumber(s, i, day)) return false;
    // The month has to be tested before daysIn, which uses it as an array index.
    if (month < 1 || month > 12 || day < 1 || day > daysIn(month, year)) return false;
    if (i == s.size()) return true;

    char sep = s[i];
    if (sep != 'T' && sep != 't' && sep != ' ') return false;
    ++i;
    int hour = 0, minute = 0, second = 0;
    if (!readNumber(s, i, hour) || i >= s.size() || s[i] != ':') return false;
    ++i;
    if (!readNumber(s, i, minute) || i >= s.size() || s[i] != ':') return false;
    ++i;
    if (!readNumber(s, i, second)) return false;
    if (hour > 23 || minute > 59 || second > 59) return false;
    // The point is consumed only with a digit after it. In "21:59:43." it stays at i, and the
    // tests below then refuse the text.
    if (i < s.size() && s[i] == '.' && i + 1 < s.size() && isDigit(s[i + 1])) {
        ++i;
        i += countDigits(s, i);
    }
    if (sep == ' ') return i == s.size();
    if (i == s.size()) return false;  // the T forms carry a zone
    if (s[i] == 'Z') return i + 1 == s.size();
    if (s[i] != '+' && s[i] != '-') return false;
    std::string_view zone = s.substr(i + 1);
    return zone.size() == 5 && isDigit(zone[0]) && isDigit(zone[1]) && zone[2] == ':' && isDigit(zone[3]) &&
           isDigit(zone[4]);
}

}  // namespace

ScalarType ResolvePlain(std::string_view s) {
    if (isNullWord(s)) return ScalarType::Null;
    if (s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" || s == "FALSE")
        return ScalarType::Bool;
    if (s == "<<") return ScalarType::Merge;

    char c = s[0];
    if (c == '.') {
        if (s == ".inf" || s == ".Inf" || s == ".INF" || s == ".nan" || s == ".NaN" || s == ".NAN")
            return ScalarType::Float;
        return isFloatSyntax(s) ? ScalarType::Float : ScalarType::Str;
    }
    if (c == '+' || c == '-') {
        std::string_view rest = s.substr(1);
        if (rest == ".inf" || rest == ".Inf" || rest == ".INF") return ScalarType::Float;
    } else if (!isDigit(c)) {
        return ScalarType::Str;
    }
    // Dates are matched against the text as written, before underscores are dropped, so an
    // underscore inside one rules it out.
    if (isTimestamp(s)) return ScalarType::Timestamp;

    // Filled only when the text has an underscore, so "1_000" is tested as "1000". plain then
    // refers to this string, which must outlive the tests below.
    std::string withoutUnderscores;
    std::string_view plain = s;
    if (s.find('_') != std::string_view::npos) {
        for (char ch : s)
            if (ch != '_') withoutUnderscores.push_back(ch);
        plain = withoutUnderscores;
    }
    // Integers go first because a decimal one such as "12" also fits the float syntax.
    if (isIntSyntax(plain)) return ScalarType::Int;
    if (isFloatSyntax(plain)) return ScalarType::Float;
    return ScalarType::Str;
}

// The result is a view into tag, not a copy. It is empty for a tag with neither prefix, such as
// "!job", and for a bare prefix.
std::string_view CoreTagName(std::string_view tag) {
    for (std::string_view prefix : {std::string_view("tag:yaml.org,2002:"), std::string_view("!!")}) {
        if (tag.size() > prefix.size() && tag.substr(0, prefix.size()) == prefix) return tag.substr(prefix.size());
    }
    return {};
}

ScalarType Resolve(const Node& node) {
    const Node& n = node.Resolved();
    // The tag decides alone and the text is not checked against it: "!!int abc" is Int. A tag
    // outside these names gives Str.
    if (!n.Tag().empty()) {
        std::string_view name = CoreTagName(n.Tag());
        if (name == "null") return ScalarType::Null;
        if (name == "bool") return ScalarType::Bool;
        if (name == "int") return ScalarType::Int;
        if (name == "float") return ScalarType::Float;
        if (name == "timestamp") return ScalarType::Timestamp;
        if (name == "merge") return ScalarType::Merge;
        return ScalarType::Str;
    }
    if (n.style != Style::Plain) return ScalarType::Str;
    return ResolvePlain(n.Text());
}

// Must agree with Resolve on scalars, so a change to the null rules there belongs here too.
// Collections are never null, even with a null tag.
bool IsNull(const Node& node) {
    const Node& n = node.Resolved();
    if (!n.IsScalar()) return false;
    // Asked of nearly every scalar of a job file: the null test alone, not a
    // whole resolution, which reads numbers and dates.
    if (!n.Tag().empty()) return CoreTagName(n.Tag()) == "null";
    return n.style == Style::Plain && isNullWord(n.Text());
}

// [-+]?[0-9][0-9_]*(:[0-5]?[0-9])+(\.[0-9_]*)?
bool IsBase60(std::string_view s) {
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= s.size() || !isDigit(s[i])) return false;
    while (i < s.size() && (isDigit(s[i]) || s[i] == '_')) ++i;
    int groups = 0;
    while (i < s.size() && s[i] == ':') {
        ++i;
        size_t n = countDigits(s, i);
        // Only a group of two digits needs the limit, as a single digit is below 60 anyway: "1:5"
        // and "190:20:30" pass, "12:60" does not.
        if (n == 0 || n > 2 || (n == 2 && s[i] > '5')) return false;
        i += n;
        ++groups;
    }
    if (groups == 0) return false;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && (isDigit(s[i]) || s[i] == '_')) ++i;
    }
    return i == s.size();
}

bool IsOldBoolWord(std::string_view s) {
    static constexpr std::string_view words[] = {"y", "Y", "yes", "Yes", "YES", "on",  "On",  "ON",
                                                 "n", "N", "no",  "No",  "NO",  "off", "Off", "OFF"};
    for (auto w : words)
        if (s == w) return true;
    return false;
}

// Takes the boolean words of both ResolvePlain and IsOldBoolWord, so "on" gives true. An empty
// result means the text is no boolean and must be told apart from a contained false.
std::optional<bool> ParseBoolWord(std::string_view s) {
    static constexpr std::string_view yes[] = {"true", "True", "TRUE", "y", "Y", "yes", "Yes", "YES", "on", "On", "ON"};
    static constexpr std::string_view no[] = {"false", "False", "FALSE", "n",   "N",  "no",
                                              "No",    "NO",    "off",   "Off", "OFF"};
    for (auto w : yes)
        if (s == w) return true;
    for (auto w : no)
        if (s == w) return false;
    return std::nullopt;
}

}  // namespace tw::yaml
