// The uninstall run: hooks, running programs, every file but the running
// uninstaller, then the traces outside the folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "config/config.hpp"
#include "install/install.hpp"
#include "install/progress.hpp"

namespace veln {

struct FileEntry {
    std::filesystem::path path;
    std::uint64_t size = 0;
};

// Appends every file below the folder, depth first and in listing order,
// leaving out `skip`; links are listed, never descended into.
void collect_files(const std::filesystem::path& folder, const std::filesystem::path& skip,
                   std::vector<FileEntry>& list);

RunResult uninstall(const Config& config, const std::filesystem::path& target, const ReportProgress& report,
                    const Reporter& reporter);
RunResult uninstall_silent(const Config& config, const std::filesystem::path& target, const Reporter* reporter);

}  // namespace veln
