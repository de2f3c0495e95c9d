/*
 * Builds styled terminal text by putting an escape sequence before a string and the reset sequence
 * after it. The colour and font helpers all go through colorize, which reads one process-wide
 * switch on each call, so a modifier built earlier still follows a later change. The remaining
 * functions choose what part of a text a modifier sees and work without knowing which modifier it
 * is.
 */
#include "tui/style.h"

#include <algorithm>
#include <atomic>

namespace tw::tui {

namespace {
constexpr std::string_view kReset = "\x1b[0m";

// Set once at start-up, before any other thread exists; atomic so that a
// reader on another thread never needs more than that.
std::atomic<bool> gStyling{true};
}  // namespace

bool StylingWanted(const std::optional<std::string>& noColor) { return !noColor || noColor->empty(); }

void SetStyling(bool on) { gStyling.store(on, std::memory_order_relaxed); }

bool StylingOn() { return gStyling.load(std::memory_order_relaxed); }

// Empty text still gets both sequences while styling is on.
std::string colorize(std::string_view text, std::string_view open) {
    if (!StylingOn()) return std::string(text);
    std::string s;
    s.reserve(open.size() + text.size() + kReset.size());
    s.append(open).append(text).append(kReset);
    return s;
}

std::string Yellow(const std::string& t) { return colorize(t, "\x1b[33m"); }
std::string LightYellow(const std::string& t) { return colorize(t, "\x1b[93m"); }
std::string Red(const std::string& t) { return colorize(t, "\x1b[31m"); }
std::string Green(const std::string& t) { return colorize(t, "\x1b[32m"); }
std::string Blue(const std::string& t) { return colorize(t, "\x1b[34m"); }
std::string Cyan(const std::string& t) { return colorize(t, "\x1b[36m"); }
std::string Gray(const std::string& t) { return colorize(t, "\x1b[37m"); }
std::string Bold(const std::string& t) { return colorize(t, "\x1b[1m"); }
std::string Italic(const std::string& t) { return colorize(t, "\x1b[3m"); }

// The returned modifier owns its list; an empty list gives the text back unchanged.
FontModifier Multi(std::vector<FontModifier> modifiers) {
    return [mods = std::move(modifiers)](const std::string& text) {
        std::string s = text;
        for (const auto& m : mods) s = m(s);
        return s;
    };
}

std::string FormatByIndex(const std::string& text, long long start, long long end, const FontModifier& f) {
    long long len = static_cast<long long>(text.size());
    start = std::clamp(start, 0LL, len);
    // Needs the clamped start as its lower bound: for 5 bytes, start 3 and end 1 become 3 and 3,
    // and f gets empty text.
    end = std::clamp(end, start, len);
    return text.substr(0, start) + f(text.substr(start, end - start)) + text.substr(end);
}

std::string FormatByText(const std::string& text, const std::string& search, const FontModifier& f) {
    // Empty text matches at every position, so the loop below would never end.
    if (search.empty()) return text;
    std::string s = text;
    size_t pos = 0;
    for (;;) {
        size_t at = s.find(search, pos);
        if (at == std::string::npos) return s;
        std::string piece = f(search);
        s.replace(at, search.size(), piece);
        // Continues after the replacement, which may itself contain the search text: Bold on "1"
        // yields a sequence with a "1" in it.
        pos = at + piece.size();
    }
}

std::string FormattingArea(const FontModifier& f, const std::function<void(std::string&)>& fill) {
    std::string buf;
    fill(buf);
    if (f) return f(buf);
    return buf;  // moved, not copied: a plan can be megabytes
}

}  // namespace tw::tui
