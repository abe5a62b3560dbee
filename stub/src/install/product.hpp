// Starting the installed product.
#pragma once

#include "base/io_error.hpp"
#include "config/config.hpp"

#include "base/path.hpp"

namespace veln {

// Starts folder\program with the folder as working folder, no arguments and
// no creation flags, and lets it go.
IoResult<void> start_program(const Path& folder, const Path& program);

// Starts main_exe again after a failed install closed it; per-user installs
// only, and a failure is ignored.
void restart_product(const Config& config, const Path& target);

}  // namespace veln
