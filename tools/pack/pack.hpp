// Makes an installer: the stub followed by a payload archive and its trailer.
#pragma once

#include <filesystem>
#include <optional>

#include "base/io_error.hpp"

namespace veln::pack {

struct Inputs {
    std::filesystem::path stub;
    std::filesystem::path config;
    std::filesystem::path product;
    std::optional<std::filesystem::path> theme{};
    std::optional<std::filesystem::path> webview2_setup{};
};

// Refuses inputs the installer could not work with: a configuration the stub
// refuses (with the stub's own message), a main program missing from the
// product folder, a theme without index.html, a stub that is not the stub.
// Then writes the installer to `out`: first its uninstaller form (the stub
// with config.toml and the theme), which becomes the member
// "uninstaller.exe", then the installer itself. With a [sign] table both are
// signed by its command. The output appears whole or not at all.
IoResult<void> make_installer(const Inputs& inputs, const std::filesystem::path& out);

}  // namespace veln::pack
