// The theme's run: one interactive install or uninstall off the main
// thread, its events to the page, and what is left owed when the
// application exits.
#pragma once

#include <cstdint>
#include <string_view>

#include "install/install.hpp"
#include "install/progress.hpp"
#include "main/installer.hpp"
#include "shell/application.hpp"

namespace veln {

// One run under the Installer's run lock; "Setup is already running." when
// another run holds it or an earlier one failed abnormally inside it. Under
// the product's lock it ends before it changes anything when another Setup
// has installed, updated or removed the product since the page was shown
// what is installed.
RunResult run_task(shell::AppHandle app);

// "veln:progress" with the record, then whether a cancel was requested.
bool report_progress(const shell::AppHandle& app, const Installer& installer, const Progress& progress);

// A talking hook's output line as "veln:output", its exit code as
// "veln:exit". Delivery failures are dropped.
void report_output(const shell::AppHandle& app, std::string_view line);
void report_exit(const shell::AppHandle& app, std::int32_t code);

// On the exit event: the install folder's removal after a successful
// uninstall, then exit code 20759 when the product's start is owed to the
// parent. Every other event is ignored.
void on_run_event(const shell::AppHandle& app, const shell::RunEvent& event);

}  // namespace veln
