// The programs config.toml runs before an install, after it and before an
// uninstall, and the line channel between the theme page and a hook that
// talks.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.hpp"
#include "base/path.hpp"
#include "base/run_result.hpp"
#include "config/config.hpp"
#include "config/expand.hpp"
#include "install/progress.hpp"

namespace veln {

// Runs one hook to its end. With a reporter, a hook whose `talk` is set has
// its output lines handed to on_output, its exit code to on_exit, and its
// input in the talk slot meanwhile; without one it runs like any other.
RunResult run_hook(const Run& hook, std::span<const Variable> variables, const Path& working_folder,
                   const Reporter* reporter);

// The before-install records of the list, in its order.
std::vector<const Run*> before_install_hooks(const std::vector<Run>& runs);

// Where the before-install hooks find the payload files they name.
Path before_install_folder(const Path& parent);

// Closes the running product when configured (only if there are hooks at
// all), then runs the before-install hooks from the parent folder with their
// payload files. Gives whether programs were closed.
std::expected<bool, std::string> run_before_install_hooks(Archive& archive, const Config& config, const Path& target,
                                                          const Path& parent, const Reporter* reporter);

// For each hook: extracts the payload files its words name into `folder`,
// then runs it; stops at the first failure.
RunResult extract_and_run_hooks(std::span<const Run* const> hooks, Archive& archive, const Path& folder,
                                std::span<const Variable> variables, const Path& parent, const Reporter* reporter);

// Writes one line, ended by CR LF, to the talking hook's input.
RunResult write_to_hook(TalkSlot& slot, std::string_view line);

}  // namespace veln
