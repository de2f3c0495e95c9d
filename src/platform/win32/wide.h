#pragma once
// Text at the Windows boundary: the program works in UTF-8, the system calls
// take UTF-16. Shared by the Win32 back ends only.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw::platform::win32 {

// UTF-8 to UTF-16; an invalid byte becomes U+FFFD.
std::wstring Widen(std::string_view s);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Narrow(std::wstring_view s);

// Widen for a value handed to the system as a NUL-terminated string: nullopt
// when s holds a NUL, which would silently cut it short.
std::optional<std::wstring> WidenNoNul(std::string_view s);

// The system's text for an error code, without the trailing line end
// ("The system cannot find the file specified.").
std::string ErrorText(uint32_t code);
// ErrorText(GetLastError()).
std::string LastErrorText();

}  // namespace tw::platform::win32
