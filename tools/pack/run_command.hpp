// Runs the configuration's signing command, as a program and its arguments.
#pragma once

#include <string>
#include <vector>

#include "base/io_error.hpp"

namespace veln::pack {

// Starts `program` (looked up on the search path when it names no folder)
// with `args`, no shell in between, and waits for it; an exit code other
// than 0 is a failure naming the program.
IoResult<void> run_command(const std::string& program, const std::vector<std::string>& args);

}  // namespace veln::pack
