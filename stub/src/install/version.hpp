// Comparing dotted version texts such as 1.2.3.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace veln {

// One dot-separated piece as a decimal number with an optional leading "+";
// anything else, or a value past 64 bits, reads as 0.
std::uint64_t version_part(std::string_view piece);

// Every piece between dots, in order: "1..2" gives 1, 0, 2.
std::vector<std::uint64_t> version_parts(std::string_view version);

// True when an installed version is known and the new one is equal to it or
// older (a missing position counts as 0: 1.2 equals 1.2.0).
bool is_not_newer(std::optional<std::string_view> installed, std::string_view version);

}  // namespace veln
