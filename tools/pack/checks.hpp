// What the packer refuses, or warns of, before it writes anything: each a
// rule that the installer decides, decided here by the installer's own code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/io_error.hpp"
#include "config/config.hpp"

namespace veln::pack {

// A file that becomes a member of the installer's archive.
struct Member {
    std::string name;
    std::filesystem::path source;
    std::uint64_t size = 0;
};

// The theme's start page, which the installer finds by its exact name, and
// the size of each file, which the theme server bounds.
IoResult<void> check_theme(const std::vector<Member>& theme, const std::filesystem::path& folder);

// Every product file's name as the installer would write it: a name it
// refuses, two that Windows takes for one, or one the installer keeps for
// itself in the install folder's root.
IoResult<void> check_payload_names(const std::vector<Member>& payload, std::string_view product);

// Whether a payload member is the file at a path relative to the product
// folder, as the installer finds it.
bool holds_file(const std::vector<Member>& payload, std::string_view relative);

// The hooks' files: a before-install hook's {payload} file must be in the
// product folder. Gives the warnings: a hook program under {target} that
// the product folder does not hold, which an earlier step may still make.
IoResult<std::vector<std::string>> check_hooks(const std::vector<Run>& runs, const std::vector<Member>& payload,
                                               const std::filesystem::path& product);

}  // namespace veln::pack
