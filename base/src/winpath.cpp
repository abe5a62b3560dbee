/*
 * Splits path text into components and judges single names by the Windows rules, working on UTF-8
 * bytes. windows_components takes a drive or share prefix first, then an optional root separator,
 * then the parts between separators. is_device_name and is_exact_file_name each look at one name
 * alone.
 */
#include "base/winpath.hpp"

#include "base/unicode.hpp"

namespace veln {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of a leading drive or UNC prefix, 0 when there is none.
std::size_t prefix_length(std::string_view path) {
    // Only an ASCII letter followed by a colon makes a drive, so "C:" gives 2. Otherwise the share
    // rule applies, and "\\server\share\x" gives 14.
    if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') return 2;
    return share_prefix_length(path);
}

}  // namespace

bool is_device_name(std::string_view component) {
    // Only the part before the first dot counts, without its trailing blanks. So "nul.txt" and
    // "CON .log" are device names, while "COM10" is not, because its number has two characters.
    std::string_view base = component.substr(0, component.find('.'));
    while (base.ends_with(' ')) base.remove_suffix(1);
    for (const std::string_view name : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (equal_ignoring_ascii_case(base, name)) return true;
    if (base.size() < 4) return false;
    const std::string_view stem = base.substr(0, 3);
    if (!equal_ignoring_ascii_case(stem, "COM") && !equal_ignoring_ascii_case(stem, "LPT")) return false;
    const std::string_view digit = base.substr(3);
    return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" || digit == "\xC2\xB2" ||
           digit == "\xC2\xB3";
}

bool is_exact_file_name(std::string_view component) {
    // The empty name is rejected, "a:b" is rejected for its colon, and "x." and "x " are rejected
    // for the ending that Windows drops.
    return !component.empty() && !is_device_name(component) && component.find(':') == std::string_view::npos &&
           !component.ends_with('.') && !component.ends_with(' ');
}

std::vector<PathComponent> windows_components(std::string_view path) {
    using Kind = PathComponent::Kind;
    std::vector<PathComponent> out;
    std::size_t i = prefix_length(path);
    if (i > 0) out.push_back({Kind::prefix, path.substr(0, i)});
    if (i < path.size() && is_separator(path[i])) {
        out.push_back({Kind::root, path.substr(i, 1)});
        ++i;
    }
    // A leading "." is kept only when there is no prefix or root and the path starts with it.
    // "./a" gives current and then a, while "C:." and "a/./b" drop it.
    const bool at_start = out.empty();
    while (i < path.size()) {
        std::size_t j = i;
        while (j < path.size() && !is_separator(path[j])) ++j;
        const std::string_view part = path.substr(i, j - i);
        if (part == ".") {
            if (at_start && i == 0) out.push_back({Kind::current, part});
        } else if (part == "..") {
            out.push_back({Kind::parent, part});
        } else if (!part.empty()) {
            out.push_back({Kind::normal, part});
        }
        // After the last part this steps one past the end and the loop stops, so a trailing
        // separator yields no empty part.
        i = j + 1;
    }
    return out;
}

}  // namespace veln
