// The template engine on arbitrary text: parse, then execute over a small
// variable view with functions shaped like the ones job files get. Parsing
// and execution must end with a result or an error.
//
// Inputs are kept short and the list-making function small, since a short
// template can legitimately ask for astronomically much work (nested loops,
// recursive templates); such inputs end as timeouts, not as findings.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "template/template.h"

namespace {

using tw::tmpl::ElemType;
using tw::tmpl::ParamType;
using tw::tmpl::Value;

constexpr size_t kMaxInput = 4096;
constexpr int64_t kMaxItems = 16;

tw::tmpl::FuncMap funcs() {
    tw::tmpl::FuncMap f;
    f["iterate"] = tw::tmpl::Function{
        {ParamType::Int, ParamType::Int}, false, "[]int", [](std::vector<Value>& a) -> tw::Result<Value> {
            std::vector<Value> items;
            int64_t from = a[0].AsInt(), to = a[1].AsInt();
            for (int64_t i = from; i <= to && static_cast<int64_t>(items.size()) < kMaxItems; ++i)
                items.push_back(Value::Integer(i));
            return Value::List(std::move(items), ElemType::Int);
        }};
    f["split"] = tw::tmpl::Function{
        {ParamType::String, ParamType::String}, false, "[]string", [](std::vector<Value>& a) -> tw::Result<Value> {
            std::vector<Value> pieces;
            const std::string& s = a[0].AsString();
            const std::string& sep = a[1].AsString();
            size_t start = 0;
            while (!sep.empty() && static_cast<int64_t>(pieces.size()) < kMaxItems) {
                size_t at = s.find(sep, start);
                if (at == std::string::npos) break;
                pieces.push_back(Value::String(s.substr(start, at - start)));
                start = at + sep.size();
            }
            pieces.push_back(Value::String(s.substr(start)));
            return Value::List(std::move(pieces), ElemType::String);
        }};
    return f;
}

const std::map<std::string, std::string>& variables() {
    static const std::map<std::string, std::string> vars{
        {"OS", "windows"},
        {"ARCH", "amd64"},
        {"NAME", "build"},
        {"EMPTY", ""},
        {"N", "3"},
        {"LIST", "a,b,c"},
        {"UNI", "gr\xc3\xbc\xc3\x9f"},
    };
    return vars;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return -1;
    static const tw::tmpl::FuncMap kFuncs = funcs();
    tw::tmpl::Template t("template");
    t.Funcs(kFuncs);
    if (t.Option("missingkey=zero")) __builtin_trap();
    if (t.Parse(std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
    auto out = t.Execute(Value::StringMapRef(variables()));
    (void)out;
    return 0;
}
