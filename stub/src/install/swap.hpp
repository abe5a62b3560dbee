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

// Renames a folder within its parent, tried again while held.
IoResult<void> rename_folder(const Path& from, const Path& to);

// This process's removal folder beside the parent's entries, made when
// missing: what is to go moves in before it is removed.
IoResult<Path> removal_folder(const Path& parent);

// Moves the folder into this process's removal folder beside it and removes
// it there, so that a removal ended midway leaves nothing under the
// folder's own name. An error only when it could not be moved: it then
// still stands where it was.
IoResult<void> discard(const Path& folder);

// Renames the staging folder to the install folder, keeping a previous
// install aside as the old folder, whose path is returned (none for a fresh
// install). What stands at the old folder's name is discarded first when it
// is the product's, else the swap is refused. On failure the previous
// install stays where it was.
IoResult<std::optional<Path>> swap_in(const Path& target, const Path& staging, std::string_view product);

// Discards the failed install and moves the old folder back to the install
// folder's name. An error when the failed install could not be moved aside
// (it stays, and so does the old folder) or the old folder could not come
// back.
IoResult<void> roll_back(const Path& target, const std::optional<Path>& old);

}  // namespace veln
