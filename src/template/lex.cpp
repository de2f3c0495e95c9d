/*
 * Splits template text into tokens for plain text, delimiters and the contents of actions. Lex
 * runs a Lexer, whose run method is a state machine that alternates between text outside {{ }} and
 * the inside of an action, with comments as a side path. The pending token is the range from
 * start_ to pos_: scanning moves pos_, and emit or ignore then closes the range and counts its
 * line feeds. The token list ends with either Eof or a single Error token, whose message goes into
 * the result's error field.
 */
#include "template/lex.h"

#include <algorithm>
#include <cstdio>

#include "template/format.h"
#include "template/unicode.h"

namespace tw::tmpl {

namespace {

// This value lies above the last Unicode code point, so the end of input can't be confused with a
// character, not even a NUL.
constexpr char32_t kEof = static_cast<char32_t>(-1);
constexpr std::string_view kLeftDelim = "{{";
constexpr std::string_view kRightDelim = "}}";
constexpr std::string_view kLeftComment = "/*";
constexpr std::string_view kRightComment = "*/";
constexpr size_t kTrimMarkerLen = 2;  // "-" and one space

bool isSpace(char32_t r) { return r == ' ' || r == '\t' || r == '\r' || r == '\n'; }

bool isAlphaNumeric(char32_t r) { return r == '_' || IsLetter(r) || IsDigit(r); }

// The space after the minus is required, which keeps {{-3}} an action holding the number -3 rather
// than a trim marker.
bool hasLeftTrimMarker(std::string_view s) { return s.size() >= 2 && s[0] == '-' && isSpace(s[1]); }

// Here too the space is required: {{3-}} has no marker and ends as bad number syntax.
bool hasRightTrimMarker(std::string_view s) { return s.size() >= 2 && isSpace(s[0]) && s[1] == '-'; }

size_t rightTrimLength(std::string_view s) {
    size_t n = s.size();
    while (n > 0 && isSpace(static_cast<unsigned char>(s[n - 1]))) n--;
    return s.size() - n;
}

size_t leftTrimLength(std::string_view s) {
    size_t n = 0;
    while (n < s.size() && isSpace(static_cast<unsigned char>(s[n]))) n++;
    return n;
}

// Switching on the length first leaves few comparisons per word. Item::Error serves as the "not
// found" answer and is not a lexing error here.
Item keyword(std::string_view w) {
    switch (w.size()) {
    case 2:
        if (w == "if") return Item::If;
        break;
    case 3:
        if (w == "end") return Item::End;
        if (w == "nil") return Item::Nil;
        break;
    case 4:
        if (w == "else") return Item::Else;
        if (w == "with") return Item::With;
        break;
    case 5:
        if (w == "block") return Item::Block;
        if (w == "break") return Item::Break;
        if (w == "range") return Item::Range;
        break;
    case 6:
        if (w == "define") return Item::Define;
        break;
    case 8:
        if (w == "continue") return Item::Continue;
        if (w == "template") return Item::Template;
        break;
    default: break;
    }
    return Item::Error;  // not a keyword
}

class Lexer {
public:
    Lexer(std::string_view in, LexOptions opt, Lexed& out) : in_(in), opt_(opt), out_(out) {}

    void run() {
        // The type is local to run and can't be named outside it, which is why insideAction takes
        // it as a template parameter.
        enum class State { Text, LeftDelim, Comment, RightDelim, InsideAction } state = State::Text;
        for (;;) {
            switch (state) {
            case State::Text: {
                size_t x = in_.find(kLeftDelim, pos_);
                // No more actions: the rest of the input is one Text token, left out when empty,
                // followed by an Eof token.
                if (x == std::string_view::npos) {
                    pos_ = in_.size();
                    if (pos_ > start_) emit(Item::Text);
                    emit(Item::Eof);
                    return;
                }
                if (x > pos_) {
                    pos_ = x;
                    size_t trim = 0;
                    // The marker after the delimiter affects the text before it, so it has to be
                    // looked at before that text is emitted.
                    if (hasLeftTrimMarker(in_.substr(pos_ + kLeftDelim.size())))
                        trim = rightTrimLength(in_.substr(start_, pos_ - start_));
                    // Steps back over the trimmed space, emits what is left, then returns and
                    // skips the space through ignore so its line feeds still count. For "a", a
                    // space, a line feed and {{- the token is "a" and line_ rises by one. Text
                    // that is all space emits nothing.
                    pos_ -= trim;
                    if (pos_ > start_) emit(Item::Text);
                    pos_ += trim;
                    ignore();
                }
                state = State::LeftDelim;
                break;
            }
            case State::LeftDelim: {
                pos_ += kLeftDelim.size();
                size_t afterMarker = hasLeftTrimMarker(in_.substr(pos_)) ? kTrimMarkerLen : 0;
                // A comment may follow the delimiter directly or after a trim marker. This is
                // tested before the emit below, so a comment leaves no tokens.
                if (in_.substr(pos_ + afterMarker).substr(0, 2) == kLeftComment) {
                    pos_ += afterMarker;
                    ignore();
                    state = State::Comment;
                    break;
                }
                // Emitted before the marker is skipped, so the token text is just {{ with or
                // without trimming.
                emit(Item::LeftDelim);
                pos_ += afterMarker;
                ignore();
                parenDepth_ = 0;
                state = State::InsideAction;
                break;
            }
            case State::Comment: {
                // Nothing is ignored until the comment is complete, so both errors below carry the
                // line where it starts, and one ignore at the end counts the line feeds in it.
                pos_ += kLeftComment.size();
                size_t x = in_.find(kRightComment, pos_);
                if (x == std::string_view::npos) return error("unclosed comment");
                pos_ = x + kRightComment.size();
                bool trim;
                if (!atRightDelim(trim)) return error("comment ends before closing delimiter");
                if (trim) pos_ += kTrimMarkerLen;
                pos_ += kRightDelim.size();
                // A trimming comment also swallows the space at the start of the text that
                // follows.
                if (trim) pos_ += leftTrimLength(in_.substr(pos_));
                ignore();
                state = State::Text;
                break;
            }
            case State::RightDelim: {
                bool trim;
                // insideAction has already found the delimiter without moving pos_; this second
                // call is made to learn whether it has a trim marker.
                atRightDelim(trim);
                if (trim) {
                    pos_ += kTrimMarkerLen;
                    ignore();
                }
                pos_ += kRightDelim.size();
                emit(Item::RightDelim);
                if (trim) {
                    // The space after the delimiter is skipped here, so the Text state starts at
                    // the first character that is kept.
                    pos_ += leftTrimLength(in_.substr(pos_));
                    ignore();
                }
                state = State::Text;
                break;
            }
            case State::InsideAction:
                if (!insideAction(state)) return;
                break;
            }
        }
    }

private:
    // Reads one character and records its width for backup. At the end of input the width is 0, so
    // backing up there does nothing.
    char32_t next() {
        if (pos_ >= in_.size()) {
            width_ = 0;
            return kEof;
        }
        auto c = static_cast<unsigned char>(in_[pos_]);
        if (c < 0x80) {
            width_ = 1;
            pos_++;
            return c;
        }
        Decoded d = DecodeRune(in_.substr(pos_));
        width_ = d.width;
        pos_ += d.width;
        return d.rune;
    }
    // Undoes the latest next, once. It must not follow accept, which leaves width_ alone, or peek,
    // which has already stepped back.
    void backup() { pos_ -= width_; }
    char32_t peek() {
        char32_t r = next();
        backup();
        return r;
    }
    // Takes one byte if it is in the set, so the sets must be plain ASCII.
    bool accept(std::string_view valid) {
        if (pos_ < in_.size() && valid.find(in_[pos_]) != std::string_view::npos) {
            pos_++;
            return true;
        }
        return false;
    }
    void acceptRun(std::string_view valid) {
        while (accept(valid)) {}
    }

    // start_ moves nowhere else, so line_ stays the line of start_, not of pos_.
    void ignore() {
        for (size_t i = start_; i < pos_; i++)
            if (in_[i] == '\n') line_++;
        start_ = pos_;
    }
    // The token records line_ before ignore counts the line feeds inside it, so a raw string over
    // several lines gets the line it begins on.
    void emit(Item t) {
        out_.tokens.push_back({t, static_cast<uint32_t>(start_), line_, in_.substr(start_, pos_ - start_)});
        ignore();
    }
    // Leaves the position unchanged; callers must stop lexing afterwards so that the Error token
    // stays last.
    void error(std::string msg) {
        out_.error = std::move(msg);
        out_.tokens.push_back({Item::Error, static_cast<uint32_t>(start_), line_, {}});
    }

    // Looks without consuming, and sets trim in either case. At " -}}" it answers true with trim
    // set, at "}}" true with trim cleared.
    bool atRightDelim(bool& trim) {
        std::string_view rest = in_.substr(pos_);
        if (hasRightTrimMarker(rest) && rest.substr(kTrimMarkerLen).substr(0, 2) == kRightDelim) {
            trim = true;
            return true;
        }
        trim = false;
        return rest.substr(0, 2) == kRightDelim;
    }

    // Tells whether a word may end here, without consuming anything. The colon is included so that
    // $x:=1 splits after $x.
    bool atTerminator() {
        char32_t r = peek();
        if (isSpace(r)) return true;
        switch (r) {
        case kEof:
        case '.':
        case ',':
        case '|':
        case ':':
        case ')':
        case '(': return true;
        default: break;
        }
        return in_.substr(pos_).substr(0, 2) == kRightDelim;
    }

    // Returns false when lexing has ended (an error).
    template <typename State>
    bool insideAction(State& state) {
        // The closing delimiter is tested before any other token; otherwise the space and minus of
        // " -}}" would be read as a space and a number.
        bool trim;
        if (atRightDelim(trim)) {
            if (parenDepth_ == 0) {
                state = State::RightDelim;
                return true;
            }
            error("unclosed left paren");
            return false;
        }
        char32_t r = next();
        if (r == kEof) {
            error("unclosed action");
            return false;
        }
        if (isSpace(r)) {
            backup();
            lexSpace();
            return true;
        }
        switch (r) {
        case '=': emit(Item::Assign); return true;
        case ':':
            if (next() != '=') {
                error("expected :=");
                return false;
            }
            emit(Item::Declare);
            return true;
        case '|': emit(Item::Pipe); return true;
        case '"': return lexQuote('"', Item::String, "unterminated quoted string");
        case '`': return lexRawQuote();
        case '$': return lexFieldOrVariable(Item::Variable);
        case '\'': return lexQuote('\'', Item::CharConstant, "unterminated character constant");
        case '.':
            // ".field", or a number such as .5
            if (pos_ < in_.size() && (in_[pos_] < '0' || in_[pos_] > '9')) return lexFieldOrVariable(Item::Field);
            backup();
            return lexNumber();
        case '(':
            parenDepth_++;
            emit(Item::LeftParen);
            return true;
        case ')':
            parenDepth_--;
            if (parenDepth_ < 0) {
                error("unexpected right paren");
                return false;
            }
            emit(Item::RightParen);
            return true;
        default: break;
        }
        if (r == '+' || r == '-' || (r >= '0' && r <= '9')) {
            backup();
            return lexNumber();
        }
        // The first character is given back so that lexIdentifier scans the word from its start.
        if (isAlphaNumeric(r)) {
            backup();
            return lexIdentifier();
        }
        // Other printable ASCII, such as a comma, becomes a token of its own.
        if (r < 0x80 && IsPrint(r)) {
            emit(Item::Char);
            return true;
        }
        error("unrecognized character in action: " + DescribeRune(r));
        return false;
    }

    void lexSpace() {
        size_t numSpaces = 0;
        // The caller has seen a space and backed up, so at least one is consumed and pos_ - 1
        // below is valid.
        while (isSpace(peek())) {
            next();
            numSpaces++;
        }
        // A space may belong to a " -}}" that closes the action.
        if (hasRightTrimMarker(in_.substr(pos_ - 1)) &&
            in_.substr(pos_ - 1 + kTrimMarkerLen).substr(0, 2) == kRightDelim) {
            // Gives the last space back to the marker. Two spaces before -}} thus yield a Space
            // token of one, and the next step finds " -}}"; a single space leaves nothing to emit.
            pos_--;
            if (numSpaces == 1) return;
        }
        emit(Item::Space);
    }

    bool lexIdentifier() {
        for (;;) {
            char32_t r = next();
            if (isAlphaNumeric(r)) continue;
            backup();
            std::string_view word = in_.substr(start_, pos_ - start_);
            // A word must be followed by a terminator, so foo"x" fails at the quote. r still holds
            // that character for the message.
            if (!atTerminator()) {
                error("bad character " + DescribeRune(r));
                return false;
            }
            Item k = keyword(word);
            if (k != Item::Error) {
                // When the option is off, break and continue are ordinary names, so a template can
                // use them as identifiers.
                if ((k == Item::Break && !opt_.breakOK) || (k == Item::Continue && !opt_.continueOK)) {
                    emit(Item::Identifier);
                } else {
                    emit(k);
                }
            } else if (word == "true" || word == "false") {
                emit(Item::Bool);
            } else {
                emit(Item::Identifier);
            }
            return true;
        }
    }

    bool lexFieldOrVariable(Item typ) {
        // The dot or dollar is already consumed. With no name after it, a dot is the Dot token and
        // a dollar is a Variable whose text is just $.
        if (atTerminator()) {
            emit(typ == Item::Variable ? Item::Variable : Item::Dot);
            return true;
        }
        char32_t r;
        for (;;) {
            r = next();
            if (!isAlphaNumeric(r)) {
                backup();
                break;
            }
        }
        // A dot counts as a terminator, so .a.b gives two Field tokens, .a and .b.
        if (!atTerminator()) {
            error("bad character " + DescribeRune(r));
            return false;
        }
        emit(typ);
        return true;
    }

    bool lexQuote(char32_t quote, Item typ, const char* unterminated) {
        for (;;) {
            char32_t r = next();
            // Skips the character after a backslash, so an escaped quote doesn't end the literal.
            // A line feed or the end of input is not skipped and falls through to the error.
            // Escapes are not decoded: the token keeps them and its quotes.
            if (r == '\\') {
                r = next();
                if (r != kEof && r != '\n') continue;
            }
            if (r == kEof || r == '\n') {
                error(unterminated);
                return false;
            }
            if (r == quote) break;
        }
        emit(typ);
        return true;
    }

    // A backslash has no meaning here and line feeds are allowed; nothing but the next backquote
    // ends the token.
    bool lexRawQuote() {
        for (;;) {
            char32_t r = next();
            if (r == kEof) {
                error("unterminated raw quoted string");
                return false;
            }
            if (r == '`') break;
        }
        emit(Item::RawString);
        return true;
    }

    // Consumes an optional sign, a base prefix, digits, fraction, exponent and a final i. It scans
    // the spelling and computes no value.
    bool scanNumber() {
        accept("+-");
        std::string_view digits = "0123456789_";
        if (accept("0")) {
            // A leading 0 alone does not mean octal in floats.
            if (accept("xX")) {
                digits = "0123456789abcdefABCDEF_";
            } else if (accept("oO")) {
                digits = "01234567_";
            } else if (accept("bB")) {
                digits = "01_";
            }
        }
        acceptRun(digits);
        if (accept(".")) acceptRun(digits);
        // The length of the digit set tells the base: 11 characters means decimal, 23 hexadecimal.
        // Changing either string means changing these tests. In hexadecimal e is a digit, so the
        // exponent is written with p, as in 0x1p-2.
        if (digits.size() == 11 && accept("eE")) {
            accept("+-");
            acceptRun("0123456789_");
        }
        if (digits.size() == 23 && accept("pP")) {
            accept("+-");
            acceptRun("0123456789_");
        }
        accept("i");  // imaginary
        if (isAlphaNumeric(peek())) {
            // Takes in the offending character so the message shows it: 12ab is reported as "12a".
            next();
            return false;
        }
        return true;
    }

    bool lexNumber() {
        if (!scanNumber()) {
            error(badNumber());
            return false;
        }
        // A sign right after a number can only begin the imaginary part. 1+2i becomes one Complex
        // token, while 1+2 is refused because it doesn't end in i.
        char32_t sign = peek();
        if (sign == '+' || sign == '-') {
            // A complex constant such as 1+2i: no spaces, ends in i.
            if (!scanNumber() || in_[pos_ - 1] != 'i') {
                error(badNumber());
                return false;
            }
            emit(Item::Complex);
            return true;
        }
        emit(Item::Number);
        return true;
    }

    std::string badNumber() {
        std::string s = "bad number syntax: ";
        AppendQuoted(s, in_.substr(start_, pos_ - start_));
        return s;
    }

    std::string_view in_;
    LexOptions opt_;
    Lexed& out_;
    size_t pos_ = 0;
    size_t start_ = 0;
    size_t width_ = 0;
    uint32_t line_ = 1;
    int parenDepth_ = 0;
};

}  // namespace

// Gives the code point and, when printable, the character too: é is U+00E9 'é', while the control
// character 7 is just U+0007.
std::string DescribeRune(char32_t r) {
    char buf[16];
    (void)std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(r));  // fits: a rune has 8 hex digits at most
    std::string s = buf;
    if (IsPrint(r)) {
        s += " '";
        AppendRune(s, r);
        s += "'";
    }
    return s;
}

Lexed Lex(std::string_view text, LexOptions options) {
    Lexed out;
    // A first guess of one token per 8 bytes, so 800 bytes reserve 104. The cap limits the
    // reservation for large inputs, not the number of tokens.
    out.tokens.reserve(std::min<size_t>(text.size() / 8 + 4, 4096));
    Lexer(text, options, out).run();
    return out;
}

}  // namespace tw::tmpl
