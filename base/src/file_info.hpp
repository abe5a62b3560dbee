// Questions about a path that follow links to what they name.
#pragma once

#include <cstdint>

#include "base/io_error.hpp"
#include "base/path.hpp"

namespace veln {

// The attributes of what the path names, a link being followed.
IoResult<std::uint32_t> followed_attributes(const Path& path);

// The path without separators at its end, except the one of a drive root.
Path without_trailing_separators(const Path& path);

// True for an existing file that is not a folder (links followed).
bool is_existing_file(const Path& path);

}  // namespace veln
