// A scan of config.toml made before the TOML reader sees it. The reader, built
// with its TOML 1.1 features, also accepts three things TOML 1.1 refuses
// (hexadecimal floats, "+" and characters beyond ASCII in bare keys), it
// faults (assertions, undefined behaviour) on a few malformed inputs (a table
// header whose key starts with a character that cannot start a key, a "}"
// where an array expects a value, a date-time whose time does not start with
// a digit), and it recurses once per level of nesting when it walks and frees
// the document. The scan refuses all of these with a syntax error, characters
// beyond ASCII outside strings and comments, and nesting past a fixed depth.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace veln {

struct TomlRefusal {
    // Byte offset of the refused character.
    std::size_t offset = 0;
    // Byte offset where the top-level statement holding it begins: the text
    // before it is whole statements, which the reader may check for an
    // earlier fault of its own.
    std::size_t statement = 0;
    std::string message;
};

// The first refused construct, or none. Text the scan cannot follow is left
// to the reader, which refuses it by itself.
std::optional<TomlRefusal> toml_refusal(std::string_view text);

}  // namespace veln
