// The exit codes a run of the stub ends with, and what a silent run gives
// start-up to end with.
#pragma once

#include <expected>
#include <string>

namespace veln {

inline constexpr int exit_ok = 0;
inline constexpr int exit_failure = 1;
// An elevated copy leaves the start of the product to its non-elevated parent.
inline constexpr int EXIT_LAUNCH_BY_PARENT = 20759;

// A silent run's outcome: the exit code it asks for, or the message of its
// failure, which ends the process with exit_failure.
using SilentResult = std::expected<int, std::string>;

}  // namespace veln
