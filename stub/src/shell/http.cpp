/*
 * Finds a header's value by name, ignoring ASCII letter case; the first match wins, and no match
 * gives null.
 */
#include "shell/http.hpp"

#include <algorithm>

namespace veln::shell {

const std::string* find_header(const Headers& headers, std::string_view name) {
    const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    for (const auto& [key, value] : headers) {
        if (std::ranges::equal(key, name, {}, lower, lower)) return &value;
    }
    return nullptr;
}

}  // namespace veln::shell
