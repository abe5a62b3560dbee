// Removing the install folder after this process, which runs from inside
// it, has ended: a hidden cmd loop that outlives it.
#pragma once

#include "base/io_error.hpp"

#include "base/path.hpp"

namespace veln {

// The text cmd runs after "/C": ten passes of a one-second wait, the
// removal, and an end once the folder is gone. `folder` stands in it twice.
std::string removal_loop(std::string_view folder);

// Starts that loop for the folder and returns at once.
IoResult<void> remove_folder_later(const Path& folder);

}  // namespace veln
