// Questions about a path that follow links to what they name.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/io_error.hpp"

namespace veln {

// The attributes of what the path names, a link being followed.
IoResult<std::uint32_t> followed_attributes(const std::filesystem::path& path);

// The path without separators at its end, except the one of a drive root.
std::filesystem::path without_trailing_separators(const std::filesystem::path& path);

// True for an existing file that is not a folder (links followed).
bool is_existing_file(const std::filesystem::path& path);

}  // namespace veln
