#pragma once
// Builds error messages out of line: callers pass the parts by reference,
// so the recursive parse and execute functions keep small stack frames.
#include <string>
#include <string_view>
#include <type_traits>

#include "template/node.h"
#include "template/value.h"

namespace tw::tmpl {

// A node, written as template text.
struct NodeText {
    const Node* node;
};
// A value's type name.
struct TypeText {
    const Value* value;
};

inline void AppendPart(std::string& s, std::string_view v) { s.append(v); }
inline void AppendPart(std::string& s, NodeText n) { n.node->WriteTo(s); }
inline void AppendPart(std::string& s, TypeText t) { s += t.value->TypeName(); }
template <typename T>
requires std::is_integral_v<T>
void AppendPart(std::string& s, T v) { s += std::to_string(v); }

template <typename... A>
std::string Concat(const A&... parts) {
    std::string s;
    (AppendPart(s, parts), ...);
    return s;
}

}  // namespace tw::tmpl
