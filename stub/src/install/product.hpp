// Starting the installed product.
#pragma once

#include <filesystem>

#include "base/io_error.hpp"
#include "config/config.hpp"

namespace veln {

// Starts folder\program with the folder as working folder, no arguments and
// no creation flags, and lets it go.
IoResult<void> start_program(const std::filesystem::path& folder, const std::filesystem::path& program);

// Starts main_exe again after a failed install closed it; per-user installs
// only, and a failure is ignored.
void restart_product(const Config& config, const std::filesystem::path& target);

}  // namespace veln
