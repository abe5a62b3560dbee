// The run state of a window run: made once by start-up, handed to the window
// framework as managed state, and shared by the commands, the run task and
// the exit handler until the process ends.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <utility>

#include "archive/archive.hpp"
#include "base/path.hpp"
#include "base/poison_lock.hpp"
#include "config/config.hpp"
#include "install/install_target.hpp"
#include "install/launch_mode.hpp"
#include "install/progress.hpp"

namespace veln {

struct Installer {
    Installer(Config settings, InstallTarget shown, Archive archive, bool removing, LaunchMode mode, bool resumed)
        : config(std::move(settings)),
          target(std::move(shown.target)),
          installed(std::move(shown.installed)),
          run_lock(std::move(archive)),
          uninstall(removing),
          launch_mode(mode),
          resume_owed(resumed) {}
    // The locks pin it in place.
    Installer(const Installer&) = delete;
    Installer& operator=(const Installer&) = delete;

    const Config config;
    const Path target;
    // The version the page was shown as installed; a run finds it again
    // before it changes anything.
    const std::optional<std::string> installed;
    // Held by a run for its whole length, and by reboot around the restart.
    PoisonLock<Archive> run_lock;
    TalkSlot talk_stdin;
    const bool uninstall;
    const LaunchMode launch_mode;

    // Written with exchange, read with load; no lock guards them.
    std::atomic<bool> cancel_requested{false};
    std::atomic<bool> uninstall_finished{false};
    std::atomic<bool> launch_owed{false};
    std::atomic<bool> resume_owed;
};

}  // namespace veln
