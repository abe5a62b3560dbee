// UTF-8 is the text of the program; UTF-16 appears only at Windows calls.
#pragma once

#include <string>
#include <string_view>

#include "base/path.hpp"

namespace veln {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool is_utf8(std::string_view bytes);

// UTF-8 to wide text; a malformed byte sequence becomes U+FFFD.
std::wstring widen(std::string_view utf8);

// Wide text to UTF-8, with U+FFFD in place of an unpaired surrogate.
std::string utf8_lossy(std::wstring_view wide);

// The bytes as well-formed UTF-8: each malformed sequence becomes U+FFFD.
std::string repaired_utf8(std::string_view bytes);

// A path as display text (lossy), and a path from UTF-8 text.
std::string path_text(const Path& path);
Path path_from_utf8(std::string_view utf8);

// The count of UTF-16 units of the text's wide form (exact for valid UTF-8).
std::size_t utf16_length(std::string_view utf8);

// Appends the UTF-8 form of one code point.
void append_utf8(std::string& out, char32_t cp);

}  // namespace veln
