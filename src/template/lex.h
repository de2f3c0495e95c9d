#pragma once
// Splits a template text into tokens. The whole text is scanned up front;
// the token list ends with an EOF token or, at the first lexical error, with
// an Error token whose message is in Lexed::error.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tw::tmpl {

enum class Item : uint8_t {
    Error,
    Bool,
    Char,  // a printable ASCII character that means nothing by itself (such as a comma)
    CharConstant,
    Comment,
    Complex,
    Assign,
    Declare,
    Eof,
    Field,
    Identifier,
    LeftDelim,
    LeftParen,
    Number,
    Pipe,
    RawString,
    RightDelim,
    RightParen,
    Space,
    String,
    Text,
    Variable,
    // Keywords follow; messages show them in angle brackets.
    Keyword,
    Block,
    Break,
    Continue,
    Dot,
    Define,
    Else,
    End,
    If,
    Nil,
    Range,
    Template,
    With,
};

struct Token {
    Item typ;
    uint32_t pos;   // byte offset in the text
    uint32_t line;  // 1-based line of pos
    std::string_view val;
};

struct Lexed {
    std::vector<Token> tokens;
    std::string error;
};

struct LexOptions {
    // false when a function of that name exists, which then wins over the keyword
    bool breakOK = true;
    bool continueOK = true;
};

Lexed Lex(std::string_view text, LexOptions options = {});

// "U+0041 'A'", or "U+0082" for a character that does not print.
std::string DescribeRune(char32_t r);

}  // namespace tw::tmpl
