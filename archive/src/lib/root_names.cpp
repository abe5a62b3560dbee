/*
 * Builds the installed uninstaller's file name from the product name. It also checks a root name
 * against the installer's four reserved names, comparing through windows_name_key and returning
 * the reserved spelling that matched.
 */
#include "archive/root_names.hpp"

#include <array>

#include "base/unicode.hpp"

namespace veln {

std::string uninstaller_file_name(std::string_view product) { return "Uninstall " + std::string(product) + ".exe"; }

std::optional<std::string> reserved_root_name(std::string_view name, std::string_view product) {
    // The list is rebuilt on each call because the uninstaller's name depends on the product.
    const std::array<std::string, 4> reserved{std::string(install_unfinished_name.utf8()),
                                              std::string(uninstall_unfinished_name.utf8()),
                                              std::string(install_log_name.utf8()), uninstaller_file_name(product)};
    const std::string key = windows_name_key(name);
    for (const std::string& own : reserved)
        if (windows_name_key(own) == key) return own;
    return std::nullopt;
}

}  // namespace veln
