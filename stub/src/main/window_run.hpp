// The window run: the theme in its window, driven by the page until the
// application ends.
#pragma once

#include <optional>
#include <string>

#include "archive/archive.hpp"
#include "base/path.hpp"
#include "config/config.hpp"
#include "install/launch_mode.hpp"
#include "shell/host_env.hpp"

namespace veln {

// What start-up has found by the time the window is assembled.
struct WindowRun {
    Path self;        // the running executable
    Archive archive;  // the payload, for the runs
    Config config;
    Path target;
    std::optional<std::string> installed;
    bool uninstall = false;
    bool resumed = false;
    LaunchMode launch_mode = LaunchMode::Direct;
    std::optional<shell::HostAddress> host;  // taken from the environment at the start
};

// Shows "Setup could not reread itself." whatever the switches, then ends
// with exit code 1.
[[noreturn]] void fail_reread();

// Builds the application and hands the main thread to its event loop; ends
// the process when the loop ends.
[[noreturn]] void run_window(WindowRun run);

}  // namespace veln
