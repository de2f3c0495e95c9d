/*
 * Converts text between UTF-8 and UTF-16 and turns system error codes into message text. Widen
 * leaves the decoding to AppendUtf16, while Narrow joins surrogate pairs itself. ErrorText fetches
 * UTF-16 from the system and passes it through Narrow, so its callers see only UTF-8.
 */
#include "platform/win32/wide.h"

#include "base/text.h"
#include "base/utf8.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace tw::platform::win32 {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

std::wstring Widen(std::string_view s) {
    std::wstring out;
    out.reserve(s.size());
    AppendUtf16(out, s);
    return out;
}

std::string Narrow(std::wstring_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t u = static_cast<char16_t>(s[i]);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size()) {
            char32_t lo = static_cast<char16_t>(s[i + 1]);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                // For example D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                ++i;
                continue;
            }
        }
        // Only unpaired halves get here, such as a high one at the end of the text.
        if (u >= 0xD800 && u <= 0xDFFF) u = kReplacement;
        AppendUtf8(out, u);
    }
    return out;
}

std::optional<std::wstring> WidenNoNul(std::string_view s) {
    if (HoldsNul(s)) return std::nullopt;
    return Widen(s);
}

std::string ErrorText(uint32_t code) {
    wchar_t buf[512];
    // No insert arguments are passed, so placeholders such as %1 must stay as they are.
    DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    // English first, as the texts of our own messages are; any language after.
    DWORD n = FormatMessageW(flags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buf,
                             sizeof buf / sizeof buf[0], nullptr);
    if (n == 0) n = FormatMessageW(flags, nullptr, code, 0, buf, sizeof buf / sizeof buf[0], nullptr);
    if (n == 0) return "error " + std::to_string(code);
    // In the form of every error text of ours: "access is denied", not
    // "Access is denied.\r\n".
    while (n > 0 && (buf[n - 1] == L'\n' || buf[n - 1] == L'\r' || buf[n - 1] == L' ' || buf[n - 1] == L'.')) --n;
    return LowerFirstLetter(Narrow(std::wstring_view(buf, n)));
}

// Call it right after the failed call, before another one replaces the last error.
std::string LastErrorText() { return ErrorText(GetLastError()); }

}  // namespace tw::platform::win32
