// The few Unicode properties that messages and configuration checks need.
#pragma once

#include <string>
#include <string_view>

namespace veln {

// The code points of UTF-8 text; a malformed sequence becomes U+FFFD.
std::u32string code_points(std::string_view utf8);
// The code points of wide text (UTF-16 on Windows); an unpaired surrogate
// stays as its own value.
std::u32string code_points(std::wstring_view wide);

// True for a character the quoted form writes as an escape: one that is not
// printable (controls, format characters, separators other than the blank,
// surrogates, private use, unassigned) or that extends a grapheme.
bool shown_as_escape(char32_t cp);

bool is_white_space(char32_t cp);

// The text without leading and trailing white space.
std::string trim_white_space(std::string_view utf8);

// Full lower-case mapping, with the final-sigma rule.
std::string to_lower(std::string_view utf8);

// A..Z to a..z; every other byte unchanged.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace veln
