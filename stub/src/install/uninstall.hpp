// The uninstall run: hooks, running programs, every file but the running
// uninstaller, then the traces outside the folder.
#pragma once

#include <cstdint>
#include <vector>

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
// The silent uninstall: no events; at its end the removal of the install
// folder once this process has ended is under way.
SilentResult uninstall_silent(const Config& config, const Path& target);

}  // namespace veln
