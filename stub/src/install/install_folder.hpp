// What lies in and beside an install folder: the uninstaller mark that proves
// an install of the product, and the work folders of install runs.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/io_error.hpp"
#include "base/path.hpp"

namespace veln {

// "Uninstall {product}.exe", written into every install folder.
Path uninstaller_name(std::string_view product);

// Whether the folder holds the product's uninstaller mark.
bool holds_install(const Path& folder, std::string_view product);

enum class FolderState : std::uint8_t {
    absent,     // nothing at the path
    leftover,   // a folder empty or holding only install.log, as a failed first install leaves it
    installed,  // a folder holding the product's uninstaller mark
    foreign,    // anything else: a file, or a folder with files of someone else
};

// What stands at the install folder's path, for the product.
IoResult<FolderState> folder_state(const Path& target, std::string_view product);

// The work folders of install runs beside the install folder, named with
// the id of the process that made them.
inline constexpr std::wstring_view staging_prefix = L".veln-installing-";
inline constexpr std::wstring_view before_install_prefix = L".veln-before-install-";
Path work_folder(const Path& parent, std::wstring_view prefix);

// Removes the work folders in the parent whose process no longer runs (an
// install ended in the middle); those of running processes stay.
void remove_dead_work_folders(const Path& parent);

}  // namespace veln
