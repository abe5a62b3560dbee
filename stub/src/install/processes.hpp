// Ending the running programs of an install folder before its files change.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/path.hpp"

namespace veln {

struct ProcessImage {
    std::uint32_t pid = 0;
    Path path;
};

// The comparison form of a path: "/" as "\", no trailing "\", lower case by
// the Unicode rules. Paths are compared as text only.
std::string path_key(const Path& path);

// The process's program file, from a query through the shared buffer of
// 32,768 UTF-16 units; none when the process cannot be queried.
std::optional<ProcessImage> process_image(std::uint32_t pid, std::vector<wchar_t>& buffer);

// Whether the process runs a program below the install folder and is not
// this process or another copy of this program's own file.
bool runs_inside(std::string_view own_key, const Path& folder, const ProcessImage& image);

// Milliseconds left until the deadline, 0 when it has passed.
std::uint32_t wait_millis(std::chrono::steady_clock::time_point deadline, std::chrono::steady_clock::time_point now);

inline constexpr std::chrono::seconds close_limit{10};

// Ends every process running from below the folder, all within one shared
// time limit. True when something was ended; the message names the last
// program that did not go.
std::expected<bool, std::string> close_programs(const Path& folder);

// The same with this program's key and the limit given, for tests.
std::expected<bool, std::string> close_programs(const Path& folder, std::string_view own_key,
                                                std::chrono::milliseconds limit);

}  // namespace veln
