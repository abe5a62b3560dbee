// install.log: one line per silent outcome, appended.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/io_error.hpp"
#include "base/path.hpp"

namespace veln {

// "[" seconds since 1970 "] " message, then a line feed. Control characters
// in the message are escaped, so that each line is one whole line.
std::string log_line(std::uint64_t unix_seconds, std::string_view message);

// Appends the line to install.log in the folder, creating the folder (and
// its parents) and the file when missing.
IoResult<void> append_log(const Path& folder, std::string_view message);

// "{product} Setup" in the user's temporary folder: the log of a silent
// install that may not write into the install folder.
IoResult<Path> setup_temp_folder(std::string_view product);

}  // namespace veln
