/*
 * Compares dotted version strings number by number to tell whether an offered version is newer
 * than the installed one.
 */
#include "install/version.hpp"

#include <algorithm>
#include <limits>

namespace veln {

// A leading '+' is dropped; a piece that is empty, holds a non-digit or overflows counts as 0, so
// "1.x" reads as 1.0.
std::uint64_t version_part(std::string_view piece) {
    if (piece.starts_with('+')) piece.remove_prefix(1);
    if (piece.empty()) return 0;
    std::uint64_t value = 0;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    for (const char c : piece) {
        if (c < '0' || c > '9') return 0;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (max - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    return value;
}

// Every dot splits, so "1..2" gives 1, 0, 2 and "" gives a single 0.
std::vector<std::uint64_t> version_parts(std::string_view version) {
    std::vector<std::uint64_t> parts;
    for (;;) {
        const std::size_t dot = version.find('.');
        parts.push_back(version_part(version.substr(0, dot)));
        if (dot == std::string_view::npos) return parts;
        version.remove_prefix(dot + 1);
    }
}

// Missing parts count as 0, so "1.2" and "1.2.0" are equal and give true; "2.10" installed against
// "2.9" differs at the second part, and 9 < 10 gives true.
bool is_not_newer(std::optional<std::string_view> installed, std::string_view version) {
    if (!installed) return false;
    const auto old_parts = version_parts(*installed);
    const auto new_parts = version_parts(version);
    const std::size_t length = std::max(old_parts.size(), new_parts.size());
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint64_t was = i < old_parts.size() ? old_parts[i] : 0;
        const std::uint64_t now = i < new_parts.size() ? new_parts[i] : 0;
        if (now != was) return now < was;
    }
    return true;
}

}  // namespace veln
