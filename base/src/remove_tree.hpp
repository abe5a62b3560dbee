// The one removal of a folder with everything inside; links and junctions
// are removed as links, never followed.
#pragma once

#include <cstdint>

#include "base/io_error.hpp"
#include "base/path.hpp"

namespace veln {

enum class RemoveAs : std::uint8_t {
    file,         // deleted as a file (also a link to a file)
    folder,       // emptied first, then removed
    folder_link,  // a symbolic link or junction to a folder: the link alone is removed
};

// The decision for one entry from its attributes and, for a reparse point,
// its tag: a reparse point whose tag is a name surrogate (symbolic link,
// junction) or 0 (a link as Wine shows it) is never descended into; other
// reparse folders are ordinary.
RemoveAs remove_as(std::uint32_t attributes, std::uint32_t reparse_tag);

// Removes the file, link or folder with everything inside, clearing the
// read-only attribute where it stands in the way. Goes on past a failure and
// returns the first one.
IoResult<void> remove_tree(const Path& path);

}  // namespace veln
