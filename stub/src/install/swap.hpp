// Putting a fully extracted staging folder in the install folder's place,
// undoing it, and putting back a previous install that an ended run left
// aside.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/io_error.hpp"
#include "base/path.hpp"

namespace veln {

// How long a rename or removal that the install depends on is tried again
// while something holds the folder for a moment (a hook's child, a virus
// scanner, the indexer).
inline constexpr std::chrono::milliseconds held_limit{5000};

// Bytes the calling user may still write on the folder's volume.
IoResult<std::uint64_t> free_space(const Path& folder);

// The install folder's text with ".old" appended: Tool.old beside Tool.
Path old_folder(const Path& target);

// Removes the file or folder with everything inside, tried again while held.
IoResult<void> remove_held(const Path& path);

// Renames the staging folder to the install folder, keeping a previous
// install aside as the old folder, whose path is returned (none for a fresh
// install). On failure the previous install stays where it was.
IoResult<std::optional<Path>> swap_in(const Path& target, const Path& staging);

// Moves the failed install aside to the staging folder's name, the old
// folder back to the install folder's name, and removes what was moved
// aside; failures ignored. A failed install that cannot be moved aside
// stays, and so does the old folder.
void roll_back(const Path& target, const std::optional<Path>& old);

// When the old folder holds an install of the product and the install
// folder is missing or holds only what a failed install leaves, moves the
// old folder back under the install folder's name. An error only when that
// was owed and failed.
IoResult<void> restore_previous(const Path& target, std::string_view product);

}  // namespace veln
