// The install run: every payload file into a staging folder beside the
// install folder, then one swap, then the finishing steps, with roll-back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "archive/archive.hpp"
#include "base/path.hpp"
#include "base/run_result.hpp"
#include "config/config.hpp"
#include "install/exit_code.hpp"
#include "install/launch_mode.hpp"
#include "install/progress.hpp"

namespace veln {

// The interactive install: progress through `report`, whose answer asks for
// a cancel; talking hooks through the reporter. The message of a cancelled
// install is "cancelled".
RunResult install(Archive& archive, const Config& config, const Path& target, const ReportProgress& report,
                  const Reporter& reporter);

// The silent install: no events, its outcome appended to install.log, the
// product started at the end when configured, or left to the parent by the
// exit code.
SilentResult install_silent(Archive& archive, const Config& config, const Path& target,
                            std::optional<std::string_view> installed, LaunchMode launch_mode);

// The first component of a path as the "Drive {} is too full" message names it.
std::string drive_text(const Path& target);

}  // namespace veln
