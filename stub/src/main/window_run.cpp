/*
 * Assembles and starts the window run. The Info that the page script receives is computed from the
 * run before anything is moved out of it. When the payload carries a theme, a second Archive is
 * opened on the same executable for it. The Installer takes the config, target, installed version
 * and payload archive. The builder wires the scheme handler, window hook, both managed objects and
 * the command handler, and the exit code of its event loop becomes the process's.
 */
#include "main/window_run.hpp"

#include <windows.h>

#include <memory>
#include <utility>

#include "base/utf.hpp"
#include "install/version.hpp"
#include "main/commands.hpp"
#include "main/exits.hpp"
#include "main/installer.hpp"
#include "main/run_task.hpp"
#include "main/theme_window.hpp"
#include "theme/assets.hpp"
#include "theme/info.hpp"
#include "theme/theme_server.hpp"

namespace veln {

void fail_reread() {
    show_error("Setup could not reread itself.");
    ExitProcess(exit_failure);
}

void run_window(WindowRun run) {
    const Config& config = run.config;
    // Only LeftToUser suppresses launching at the end; the page's launch_at_finish also needs the
    // configuration to ask for it.
    const bool launch_allowed = run.launch_mode != LaunchMode::LeftToUser;
    const Info info{
        .uninstall = run.uninstall,
        .product = config.product,
        .version = config.version,
        .publisher = config.publisher,
        .machine = config.scope == Scope::Machine,
        .target = path_text(run.target),
        .installed = run.installed,
        .already_current = is_not_newer(run.installed ? std::optional<std::string_view>(*run.installed) : std::nullopt,
                                        config.version),
        .launch_at_finish = launch_allowed && config.launch_at_finish,
        .resumed = run.resumed,
        .frame = config.window.frame,
        .files = run.archive.payload_files(),
        .size = run.archive.payload_bytes(),
    };

    // The theme reads through an Archive of its own, so serving never waits
    // for a run holding the installer's.
    std::optional<Archive> theme_archive;
    if (run.archive.has_theme()) {
        auto reopened = Archive::open(run.self);
        // Both a failed open and an open that yields no archive end the process, since the payload
        // was just found to hold a theme.
        if (!reopened || !*reopened) fail_reread();
        theme_archive = std::move(**reopened);
    }

    WindowSetup window{
        .title = run.uninstall ? "Uninstall " + config.product : config.product + " Setup",
        .script = fill_script(theme_api_script, to_json(info)),
        .width = static_cast<double>(config.window.width),
        .height = static_cast<double>(config.window.height),
        .frame = config.window.frame,
        .minimize = config.window.minimize,
        .close = config.window.close,
    };
    // Built only after Info and the window setup have read config, target and installed, because
    // all three are moved into the Installer here.
    auto installer = std::make_unique<Installer>(std::move(run.config),
                                                 InstallTarget{std::move(run.target), std::move(run.installed)},
                                                 std::move(run.archive), run.uninstall, run.launch_mode, run.resumed);

    auto application = shell::Builder()
                           .register_scheme("veln", serve_theme_request)
                           .setup(setup_window(std::move(window)))
                           .manage(std::move(installer))
                           .manage(std::make_unique<Theme>(std::move(theme_archive)))
                           .on_command(handle_command)
                           .host(std::move(run.host))
                           .build();
    if (!application) fail(false, "Setup could not open its window: " + application.error());
    ExitProcess(static_cast<UINT>(application->run(on_run_event)));
}

}  // namespace veln
