// Path components by the Windows rules, on UTF-8 text, whatever the host.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace veln {

// The length of a leading share, "\\server\share" with either separator
// (the share may be missing), or 0: two separators and a name begin it. It is
// a root that has no parent, as a drive is; the path type and
// windows_components both read it here.
template <class Char>
constexpr std::size_t share_prefix_length(std::basic_string_view<Char> path) {
    const auto separator = [](Char c) { return c == Char('/') || c == Char('\\'); };
    if (path.size() < 3 || !separator(path[0]) || !separator(path[1]) || separator(path[2])) return 0;
    std::size_t i = 2;
    while (i < path.size() && !separator(path[i])) ++i;
    if (i == path.size()) return i;
    ++i;
    while (i < path.size() && !separator(path[i])) ++i;
    return i;
}

struct PathComponent {
    enum class Kind : unsigned char {
        prefix,   // a drive ("C:") or UNC ("\\server\share") prefix
        root,     // the separator after a prefix, or at the very start
        current,  // "." at the very start
        parent,   // ".."
        normal,
    };
    Kind kind;
    std::string_view text;
    bool operator==(const PathComponent&) const = default;
};

// "/" and "\" both separate; empty components are dropped, and so is "."
// except as the very first component.
std::vector<PathComponent> windows_components(std::string_view path);

// True for a name Windows keeps for a device: CON, PRN, AUX, NUL, the
// console's CONIN$ and CONOUT$, COM0 to COM9 and LPT0 to LPT9 (also with the
// digits ¹ ² ³), in any case, alone or before an extension, trailing blanks
// allowed. Such a name opens the device.
bool is_device_name(std::string_view component);

// True when Windows creates a file of exactly this name: no device name, no
// colon (which names a stream of the file before it), and no trailing dot or
// blank (which Windows drops).
bool is_exact_file_name(std::string_view component);

}  // namespace veln
