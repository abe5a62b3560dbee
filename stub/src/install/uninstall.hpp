// The uninstall run: hooks, running programs, every file but the running
// uninstaller, the traces outside the folder, and last the folder itself
// with the uninstaller mark.
#pragma once

#include <cstdint>
#include <vector>

#include "base/io_error.hpp"
#include "base/path.hpp"
#include "base/run_result.hpp"
#include "config/config.hpp"
#include "install/exit_code.hpp"
#include "install/progress.hpp"

namespace veln {

struct FileEntry {
    Path path;
    std::uint64_t size = 0;
};

// Appends every file below the folder, depth first and in listing order,
// leaving out `skip`; links are listed, never descended into.
void collect_files(const Path& folder, const Path& skip, std::vector<FileEntry>& list);

RunResult uninstall(const Config& config, const Path& target, const ReportProgress& report, const Reporter& reporter);
// The silent uninstall: no events; at its end the removal of what only this
// process's end lets go is under way.
SilentResult uninstall_silent(const Config& config, const Path& target);

// Starts the removal of this process's removal folder beside the install
// folder, once this process has ended, when there is one: it holds the
// running uninstaller after a finished uninstall. An error when the running
// uninstaller could not move there and still lies in the install folder.
IoResult<void> remove_remains_later(const Path& target);

}  // namespace veln
