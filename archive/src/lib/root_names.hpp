// The names the installer keeps for itself in the install folder's root,
// beside the product's files. A product file or folder under one of them
// would be overwritten, deleted, or make every run take the install for an
// unfinished one, so the packer refuses it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace veln {

// An ASCII name in both forms the code needs: UTF-8, as payload names are,
// and wide, as Windows calls take it.
template <std::size_t N>
struct AsciiName {
    char narrow[N]{};
    wchar_t wide_text[N]{};
    consteval AsciiName(const char (&text)[N]) {
        for (std::size_t i = 0; i < N; ++i) {
            narrow[i] = text[i];
            wide_text[i] = static_cast<wchar_t>(text[i]);
        }
    }
    constexpr std::string_view utf8() const { return {narrow, N - 1}; }
    constexpr std::wstring_view wide() const { return {wide_text, N - 1}; }
};

// The marks of a run that has begun to change the install folder and not
// finished: an install's, and an uninstall's.
inline constexpr AsciiName install_unfinished_name{".veln-install-unfinished"};
inline constexpr AsciiName uninstall_unfinished_name{".veln-uninstall-unfinished"};
// The silent runs' log, which an update carries over.
inline constexpr AsciiName install_log_name{"install.log"};

// "Uninstall {product}.exe": the installed uninstaller, which marks an install.
std::string uninstaller_file_name(std::string_view product);

// The installer's own root name that a file or folder of the product folder's
// root named `name` would take, as Windows compares names; none when it
// takes none.
std::optional<std::string> reserved_root_name(std::string_view name, std::string_view product);

}  // namespace veln
