// What lies in and beside an install folder: the uninstaller mark that proves
// an install of the product, the mark of an install whose finishing steps
// have not all succeeded, and the work folders of runs.
#pragma once

#include <cstdint>
#include <string_view>

#include "archive/root_names.hpp"
#include "base/io_error.hpp"
#include "base/path.hpp"

namespace veln {

// "Uninstall {product}.exe", written into every install folder.
Path uninstaller_name(std::string_view product);

// Whether the folder holds the product's uninstaller mark.
bool holds_install(const Path& folder, std::string_view product);

// The marks of a run that has begun to change the install folder and not
// finished: an install writes its mark into the staging folder with the
// payload and removes it once the finishing steps have all succeeded; an
// uninstall writes its own before it deletes the first file. Each names its
// product (install/run_marks.hpp). A folder that holds either is no finished
// install, whatever the uninstall entry says.
inline constexpr std::wstring_view install_unfinished_mark = install_unfinished_name.wide();
inline constexpr std::wstring_view uninstall_unfinished_mark = uninstall_unfinished_name.wide();
bool holds_mark(const Path& folder, std::wstring_view mark);
bool is_unfinished(const Path& folder);

enum class FolderState : std::uint8_t {
    absent,     // nothing at the path
    leftover,   // a folder empty or holding only install.log, as a failed first install leaves it, or
                // one with the product's uninstall mark and what that uninstall could not delete
    installed,  // a folder holding the product's uninstaller mark
    foreign,    // anything else: a file, or a folder with files of someone else
};

// What stands at the install folder's path, for the product.
IoResult<FolderState> folder_state(const Path& target, std::string_view product);

// The work folders of runs beside the install folder, named with the id of
// the process that made them. What is to go is first moved into the
// removal folder, so that a removal ended midway leaves nothing under a name
// that a run would take for an install.
inline constexpr std::wstring_view staging_prefix = L".veln-installing-";
inline constexpr std::wstring_view before_install_prefix = L".veln-before-install-";
inline constexpr std::wstring_view removal_prefix = L".veln-removing-";
Path work_folder(const Path& parent, std::wstring_view prefix);

// Removes the work folders in the parent whose process no longer runs (a
// run ended in the middle); those of running processes stay.
void remove_dead_work_folders(const Path& parent);

}  // namespace veln
