// {name} placeholders in configuration texts, and the quoted form in which
// messages show a user's text.
#pragma once

#include <concepts>
#include <cstddef>
#include <expected>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "base/path.hpp"

namespace veln {

struct Variable {
    std::string_view name;
    std::string_view value;
};

// The longest expansion, in UTF-16 units: the most Windows takes as a path or
// a command line. Templates and values come from outside; a longer result
// could never be used.
inline constexpr std::size_t max_expansion = 32767;

// Replaces every {name} by the value of the first variable of that name. No
// escapes, and inserted values are not scanned again. Fails on an unknown
// name, an unclosed brace or a result longer than max_expansion, the message
// showing the whole template.
std::expected<std::string, std::string> expand(std::string_view templ, std::span<const Variable> variables);
std::expected<std::string, std::string> expand(std::string_view templ, std::initializer_list<Variable> variables);

// The text between double quotes, with backslash, quote, controls, characters
// that are not printable and grapheme extenders written as escapes.
std::string quoted(std::string_view utf8);
// Exact matches, so that argument-dependent lookup never prefers std::quoted.
inline std::string quoted(const std::string& utf8) { return quoted(std::string_view(utf8)); }
// Wide text (UTF-16 on Windows); an unpaired surrogate is written \u{d800}.
std::string quoted(std::wstring_view wide);
inline std::string quoted(const std::wstring& wide) { return quoted(std::wstring_view(wide)); }
// A path in the same form. A template so that texts never convert to a path.
template <std::same_as<Path> P>
std::string quoted(const P& path) {
    return quoted(path.native());
}

}  // namespace veln
