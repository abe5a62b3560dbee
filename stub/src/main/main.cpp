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
#include "install/install_target.hpp"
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

    const auto found = choose_target(*config, uninstall);
    if (!found) fail(silent, found.error());
    const Path& target = found->target;

    // Before elevating, so that a standard user gets the runtime first.
    if (!silent) ensure_webview2(archive);

    const auto elevated = elevate_then_resume(*config, target, process_args(), IsUserAnAdmin() != 0, host);
    if (!elevated) fail(silent, elevated.error());
    if (elevated->exit_code) ExitProcess(*elevated->exit_code);
    const bool resumed = elevated->resumed;

    const LaunchMode launch_mode = config->scope == Scope::User ? LaunchMode::Direct
                                   : has_arg("--elevated")      ? LaunchMode::ByParent
                                                                : LaunchMode::LeftToUser;

    if (silent) {
        const auto installed = found->installed ? std::optional<std::string_view>(*found->installed) : std::nullopt;
        const SilentResult ended = uninstall ? uninstall_silent(*config, target)
                                             : install_silent(archive, *config, target, installed, launch_mode);
        ExitProcess(static_cast<UINT>(ended ? *ended : exit_failure));
    }

    run_window(WindowRun{
        .self = *self,
        .archive = std::move(archive),
        .config = *config,
        .target = target,
        .installed = found->installed,
        .uninstall = uninstall,
        .resumed = resumed,
        .launch_mode = launch_mode,
        .host = std::move(host),
    });
}
