// A machine-wide install needs administrator rights: a copy of this program
// is started through the elevation prompt and waited for.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "base/io_error.hpp"
#include "base/path.hpp"
#include "config/config.hpp"
#include "shell/host_env.hpp"

namespace veln {

// Of "--silent", "--uninstall" and "--resumed" those among the arguments, in
// that order and each once, then "--elevated", joined with single blanks.
std::string elevation_parameters(std::span<const std::string> args);

// Starts the program with the parameters through the "runas" verb and waits
// for it: its exit code (1 when it cannot be read), or the system's error
// when it could not be started.
using ElevatedStart = std::function<IoResult<std::uint32_t>(const Path& program, const std::string& parameters)>;
IoResult<std::uint32_t> start_elevated(const Path& program, const std::string& parameters);

// Nothing when this process goes on (an administrator, a per-user product);
// otherwise the exit code this process ends with after its elevated copy,
// or the message start-up fails with. `args` are the process's arguments
// after the program name. An elevated copy that leaves the product's start
// to this process has it started from `target`.
std::expected<std::optional<std::uint32_t>, std::string> relaunch_elevated(const Config& config, const Path& target,
                                                                           std::span<const std::string> args,
                                                                           bool is_admin,
                                                                           const ElevatedStart& start = start_elevated);

// What start-up does after its elevation step: end at once with the exit
// code of the elevated copy, or go on, resumed after a restart or not.
struct AfterElevation {
    std::optional<std::uint32_t> exit_code = std::nullopt;
    bool resumed = false;
};

// The elevation step and the resume switch after it. A window run hands its
// webview host to the elevated copy alone; a process that starts a copy
// forwards "--resumed" and leaves its RunOnce value to that copy, and only a
// process that goes on consumes it.
std::expected<AfterElevation, std::string> elevate_then_resume(const Config& config, const Path& target,
                                                               std::span<const std::string> args, bool is_admin,
                                                               const std::optional<shell::HostAddress>& host);

}  // namespace veln
