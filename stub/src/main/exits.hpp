// Start-up's ways out: the switches, the failure box and the exit codes.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/io_error.hpp"
#include "base/path.hpp"
#include "install/exit_code.hpp"

namespace veln {

// Every argument after the program name, in order, as Windows splits the
// command line; an argument that is not valid text carries U+FFFD in place
// of what cannot be read.
std::vector<std::string> process_args();

// True when one of the arguments equals the switch exactly.
bool contains_arg(std::span<const std::string> args, std::string_view name);

// True when an argument after the program name equals the switch exactly.
// Reads the process's command line afresh on every call.
bool has_arg(std::string_view name);

// The modal error box: no owner, caption "Setup", the error icon, one OK button.
void show_error(std::string_view message);

// Shows the message unless silent, then ends the process with exit code 1.
[[noreturn]] void fail(bool silent, std::string_view message);
[[noreturn]] void fail_io(bool silent, const IoError& error);

}  // namespace veln
