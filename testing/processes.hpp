// The child programs beside the Windows tests, starting one that nobody may
// end, and waiting for what a child does.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/process.hpp"

namespace veln::test {

// The folder of the running test executable (bin/), where the child
// programs lie.
std::filesystem::path bin_folder();
std::filesystem::path probe_exe();

// Starts the program so that every process may query it and wait for it,
// but none may end it; the handle given back still may.
ChildProcess start_unstoppable(const std::filesystem::path& program, const std::vector<std::string>& args);

// Polls until the condition holds or the time is up; gives its last value.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(15));

}  // namespace veln::test
