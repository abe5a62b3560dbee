// Putting a fully extracted staging folder in the install folder's place,
// undoing it, and putting back a previous install that an ended run left
// aside.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/io_error.hpp"

namespace veln {

// How long a rename or removal that the install depends on is tried again
// while something holds the folder for a moment (a hook's child, a virus
// scanner, the indexer).
inline constexpr std::chrono::milliseconds held_limit{5000};

// Bytes the calling user may still write on the folder's volume.
IoResult<std::uint64_t> free_space(const std::filesystem::path& folder);

// The install folder's text with ".old" appended: Tool.old beside Tool.
std::filesystem::path old_folder(const std::filesystem::path& target);

// Removes the file or folder with everything inside, tried again while held.
IoResult<void> remove_held(const std::filesystem::path& path);

// Renames the staging folder to the install folder, keeping a previous
// install aside as the old folder, whose path is returned (none for a fresh
// install). On failure the previous install stays where it was.
IoResult<std::optional<std::filesystem::path>> swap_in(const std::filesystem::path& target,
                                                       const std::filesystem::path& staging);

// Moves the failed install aside to the staging folder's name, the old
// folder back to the install folder's name, and removes what was moved
// aside; failures ignored. A failed install that cannot be moved aside
// stays, and so does the old folder.
void roll_back(const std::filesystem::path& target, const std::optional<std::filesystem::path>& old);

// When the old folder holds an install of the product and the install
// folder is missing or holds only what a failed install leaves, moves the
// old folder back under the install folder's name. An error only when that
// was owed and failed.
IoResult<void> restore_previous(const std::filesystem::path& target, std::string_view product);

}  // namespace veln
