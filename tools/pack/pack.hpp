// Makes an installer: the stub followed by a payload archive and its trailer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/io_error.hpp"

namespace veln::pack {

struct Inputs {
    std::filesystem::path stub;
    std::filesystem::path config;
    std::filesystem::path product;
    std::optional<std::filesystem::path> theme{};
    std::optional<std::filesystem::path> webview2_setup{};
};

// What a finished packing made.
struct Packed {
    std::uint64_t size = 0;           // the installer's bytes
    std::uint64_t product_files = 0;  // the product folder's files
    std::uint64_t product_bytes = 0;  // their bytes
    std::uint64_t deflated = 0;       // what they deflated to
};

// What packing tells while it works; either may be left empty.
struct Observer {
    // A doubt about the inputs that does not stop the packing.
    std::function<void(const std::string&)> warning;
    // After each product file written: the product bytes written so far, of `total`.
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
};

// Refuses inputs the installer could not work with: a configuration the stub
// refuses (with the stub's own message), a main program missing from the
// product folder, a product file the installer would refuse or overwrite, a
// before-install hook's {payload} file missing from the product folder, a
// theme whose start page is not index.html, a stub that is not the stub.
// Then writes the installer to `out`: first its uninstaller form (the stub
// with config.toml and the theme), which becomes the member
// "uninstaller.exe", then the installer itself. With a [sign] table both are
// signed by its command. The output appears whole or not at all.
IoResult<Packed> make_installer(const Inputs& inputs, const std::filesystem::path& out, const Observer& observer = {});

}  // namespace veln::pack
