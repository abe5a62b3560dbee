// Removing a folder that holds this running program once the program has
// ended: a hidden cmd loop that outlives it.
#pragma once

#include "base/io_error.hpp"

#include "base/path.hpp"

namespace veln {

// The text cmd runs after "/C": ten passes of a one-second wait, the
// deletion of the folder's files, the removal of the then empty folder, and
// an end once the folder is gone. `folder` stands in it three times.
std::string removal_loop(std::string_view folder);

// Starts that loop for the folder and returns at once. What the folder
// holds besides files, and files that stay held, stay: the next run removes
// the work folders of ended processes.
IoResult<void> remove_folder_later(const Path& folder);

}  // namespace veln
