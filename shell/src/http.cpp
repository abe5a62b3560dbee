#include "shell/http.hpp"

#include <algorithm>

#include "base/unicode.hpp"

namespace veln::shell {

bool same_header_name(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, {}, ascii_lower, ascii_lower);
}

const std::string* find_header(const Headers& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (same_header_name(key, name)) return &value;
    }
    return nullptr;
}

}  // namespace veln::shell
