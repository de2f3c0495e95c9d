#pragma once
// Terminal styling: every helper wraps its text between an opening ANSI
// sequence and the reset sequence. Nesting adds sequences, never merges them.
// With styling off (the user set NO_COLOR) every helper returns its text as is.
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::tui {

using FontModifier = std::function<std::string(const std::string&)>;

// The decision for the value of NO_COLOR (nullopt when it is unset): any
// value but the empty one asks for plain text.
bool StylingWanted(const std::optional<std::string>& noColor);

// Whether the helpers add sequences. It is on until the program decides, once
// at start-up and before anything is printed, from StylingWanted; nothing
// changes it after that (tests aside).
void SetStyling(bool on);
bool StylingOn();

std::string colorize(std::string_view text, std::string_view open);

std::string Yellow(const std::string& text);
std::string LightYellow(const std::string& text);
std::string Red(const std::string& text);
std::string Green(const std::string& text);
std::string Blue(const std::string& text);
std::string Cyan(const std::string& text);
std::string Gray(const std::string& text);
std::string Bold(const std::string& text);
std::string Italic(const std::string& text);

// Applies the formatters in argument order: Multi(Green, Bold)(x) == Bold(Green(x)).
FontModifier Multi(std::vector<FontModifier> modifiers);

std::string FormatByIndex(const std::string& text, long long start, long long end, const FontModifier& f);
std::string FormatByText(const std::string& text, const std::string& search, const FontModifier& f);

// Calls fill with an empty buffer and returns what it wrote, passed through f when f is set.
std::string FormattingArea(const FontModifier& f, const std::function<void(std::string&)>& fill);

}  // namespace tw::tui
