// Putting a fully extracted staging folder in the install folder's place,
// and undoing it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/io_error.hpp"

namespace veln {

// Bytes the calling user may still write on the folder's volume.
IoResult<std::uint64_t> free_space(const std::filesystem::path& folder);

// The install folder's text with ".old" appended: Tool.old beside Tool.
std::filesystem::path old_folder(const std::filesystem::path& target);

// Renames the staging folder to the install folder, keeping a previous
// install aside as the old folder, whose path is returned (none for a fresh
// install). On failure the previous install stays where it was.
IoResult<std::optional<std::filesystem::path>> swap_in(const std::filesystem::path& target,
                                                       const std::filesystem::path& staging);

// Removes the install folder and moves the old one back; failures ignored.
void roll_back(const std::filesystem::path& target, const std::optional<std::filesystem::path>& old);

}  // namespace veln
