#include "base/winpath.hpp"

namespace veln {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of a leading drive or UNC prefix, 0 when there is none.
std::size_t prefix_length(std::string_view path) {
    if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') return 2;
    if (path.size() < 3 || !is_separator(path[0]) || !is_separator(path[1]) || is_separator(path[2])) return 0;
    // \\server\share: the server name, one separator, the share name.
    std::size_t i = 2;
    while (i < path.size() && !is_separator(path[i])) ++i;
    if (i >= path.size()) return i;
    ++i;
    while (i < path.size() && !is_separator(path[i])) ++i;
    return i;
}

}  // namespace

std::vector<PathComponent> windows_components(std::string_view path) {
    using Kind = PathComponent::Kind;
    std::vector<PathComponent> out;
    std::size_t i = prefix_length(path);
    if (i > 0) out.push_back({Kind::prefix, path.substr(0, i)});
    if (i < path.size() && is_separator(path[i])) {
        out.push_back({Kind::root, path.substr(i, 1)});
        ++i;
    }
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
        i = j + 1;
    }
    return out;
}

}  // namespace veln
