// The few Unicode properties that messages and configuration checks need.
#pragma once

#include <algorithm>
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

// Appends one code point as the quoted form of messages writes it: backslash,
// double quote, tab, carriage return, line feed and NUL as \\ \" \t \r \n \0,
// a character shown as an escape as \u{hex}, any other as itself.
void append_escaped(std::string& out, char32_t cp);

// The text with control characters written as the quoted form writes them
// (\0, \t, \n, \u{1b} ...) and everything else as it stands: for messages
// and log lines that show outside text.
std::string escape_controls(std::string_view text);

bool is_white_space(char32_t cp);

// The text without leading and trailing white space.
std::string trim_white_space(std::string_view utf8);

// Full lower-case mapping, with the final-sigma rule.
std::string to_lower(std::string_view utf8);

// The name as Windows compares file names: upper-cased one UTF-16 unit at a
// time by the simple mapping, so that letters beyond the Basic Multilingual
// Plane keep their case. Two names are one on Windows when these are equal.
std::string windows_name_key(std::string_view utf8);

// A..Z to a..z; every other byte unchanged.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal but for the case of A..Z.
constexpr bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace veln
