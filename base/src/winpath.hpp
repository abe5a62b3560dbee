// Path components by the Windows rules, on UTF-8 text, whatever the host.
#pragma once

#include <string_view>
#include <vector>

namespace veln {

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

}  // namespace veln
