// The setup stub's entry: start-up on the main thread.
#include <windows.h>
#include <shlobj.h>

#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "archive/archive.hpp"
#include "base/process.hpp"
#include "config/config.hpp"
#include "install/install.hpp"
#include "install/install_log.hpp"
#include "install/install_target.hpp"
#include "install/product_lock.hpp"
#include "install/repair.hpp"
#include "install/uninstall.hpp"
#include "main/elevation.hpp"
#include "main/exits.hpp"
#include "main/webview2.hpp"
#include "main/window_run.hpp"
#include "shell/host_env.hpp"

// The runtime's default terminate handler writes the demangled type of the
// exception to a console this GUI program does not have; this one in its
// place keeps the demangler out of the executable.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    using namespace veln;
    // Taken before anything is started, so that no child inherits them.
    auto host = shell::take_host_address();
    const bool silent = has_arg("--silent");
    const bool uninstall = has_arg("--uninstall");

    const auto self = executable_path();
    if (!self) fail_io(silent, self.error());

    auto opened = Archive::open(*self);
    if (!opened) fail_io(silent, opened.error());
    if (!*opened) fail_io(silent, IoError::make(ErrorKind::not_found, "This installer carries no files."));
    Archive& archive = **opened;

    const auto config = archive.config();
    if (!config) fail_io(silent, config.error());

    // Without payload files this is the uninstaller form an install writes.
    if (archive.payload_files() == 0 && !uninstall) {
        fail(silent, "This is the uninstaller of " + config->product + ". Remove " + config->product +
                         " from Settings > Apps > Installed apps.");
    }

    const auto locate = [&] {
        auto found = choose_target(*config, uninstall);
        if (!found) fail(silent, found.error());
        return std::move(*found);
    };
    InstallTarget found = locate();

    // Before elevating, so that a standard user gets the runtime first.
    if (!silent) ensure_webview2(archive);

    const auto elevated = elevate_then_resume(*config, found.target, process_args(), IsUserAnAdmin() != 0, host);
    if (!elevated) fail(silent, elevated.error());
    if (elevated->exit_code) ExitProcess(*elevated->exit_code);
    const bool resumed = elevated->resumed;

    const LaunchMode launch_mode = config->scope == Scope::User ? LaunchMode::Direct
                                   : has_arg("--elevated")      ? LaunchMode::ByParent
                                                                : LaunchMode::LeftToUser;

    // One run of the product at a time, and what an ended one left mended
    // before the install folder and its version are looked at again: a
    // silent run waits for the lock and holds it to its end; a window run
    // mends only when no other run is at work, and takes the lock again for
    // its own run.
    std::optional<ProductLock> lock;
    if (silent) {
        // The install folder is the other run's meanwhile: an install's lines
        // go to the log of the temporary folder.
        const auto note = [&](const std::string& line) {
            if (const auto folder = setup_temp_folder(config->product); folder && !uninstall)
                (void)append_log(*folder, line);
        };
        auto waited = ProductLock::wait(*config, [&] {
            note("silent: another Setup of " + config->product + " is running, waiting for it to finish");
        });
        if (!waited) fail(silent, lock_failure(*config, waited.error()));
        // Held by the run that started this one, which waits for it in turn.
        if (!*waited) {
            note("silent: install failed: " + busy_message(*config));
            ExitProcess(exit_failure);
        }
        lock = std::move(*waited);
    } else if (auto taken = ProductLock::try_take(*config); taken && *taken) {
        lock = std::move(**taken);
    }
    if (lock) {
        const auto repaired = repair_interrupted_runs(found.target, *config);
        found = locate();
        // Unmended, the folder may hold another version than its entry says;
        // the run itself then stops before it changes anything.
        if (!repaired) found.installed.reset();
    }

    if (silent) {
        const auto installed = found.installed ? std::optional<std::string_view>(*found.installed) : std::nullopt;
        const SilentResult ended = uninstall ? uninstall_silent(*config, found.target)
                                             : install_silent(archive, *config, found.target, installed, launch_mode);
        ExitProcess(static_cast<UINT>(ended ? *ended : exit_failure));
    }
    lock.reset();

    run_window(WindowRun{
        .self = *self,
        .archive = std::move(archive),
        .config = *config,
        .target = found.target,
        .installed = found.installed,
        .uninstall = uninstall,
        .resumed = resumed,
        .launch_mode = launch_mode,
        .host = std::move(host),
    });
}
