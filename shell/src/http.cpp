/*
 * Header lookup with ASCII case ignored: a linear scan in which the first of duplicate names wins
 * and a miss gives null.
 */
#include "shell/http.hpp"

#include "base/unicode.hpp"

namespace veln::shell {

bool same_header_name(std::string_view a, std::string_view b) { return equal_ignoring_ascii_case(a, b); }

const std::string* find_header(const Headers& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (same_header_name(key, name)) return &value;
    }
    return nullptr;
}

}  // namespace veln::shell
