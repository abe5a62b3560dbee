// Runs the configuration's signing command, as a program and its arguments.
#pragma once

#include <string>
#include <vector>

#include "base/io_error.hpp"

namespace veln::pack {

// Starts `program` with `args`, no shell in between, and waits for it; an
// exit code other than 0 is a failure naming the program. A program that
// names no folder is looked up on the search path; on Windows the one
// launcher's rules apply (the system folders, then PATH's absolute entries).
IoResult<void> run_command(const std::string& program, const std::vector<std::string>& args);

}  // namespace veln::pack
