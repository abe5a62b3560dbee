// The eight commands through which the theme page reaches the stub.
#pragma once

#include <string>
#include <string_view>

#include "base/run_result.hpp"
#include "shell/command.hpp"

namespace veln {

// The window framework's command handler: takes start, cancel, launch,
// write, open_url, reboot, quit and resume_owed (names compared exactly),
// and gives false for any other name.
bool handle_command(shell::Invoke& call);

// True when the text starts with "http://" or "https://", letters in any
// ASCII case.
bool is_web_address(std::string_view text);

// Has the Windows shell open a web address.
RunResult open_url(std::string_view url);

}  // namespace veln
