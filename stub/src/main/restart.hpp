// Restarting Windows in the middle of an install, and the one start after
// it that owes the theme its run.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/run_result.hpp"
#include "config/config.hpp"

namespace veln {

// Where the start after the restart is registered, in the registry helpers'
// key path form.
inline constexpr std::string_view run_once_key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

// "{product} Setup": the RunOnce value's name.
std::string resume_value_name(const Config& config);

// Registers the command line to run once at the next logon, then restarts
// Windows through shutdown. Gives the finished message when either fails;
// the registration does not outlive a failed restart.
RunResult arrange_restart(const Config& config, std::string_view command_line);

// True when the arguments hold "--resumed"; the RunOnce value goes then,
// whether or not it is still there.
bool consume_resume_argument(const Config& config, std::span<const std::string> args);

}  // namespace veln
