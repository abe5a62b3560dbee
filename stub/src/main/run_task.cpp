#include "main/run_task.hpp"

#include <functional>
#include <string>

#include "base/process.hpp"
#include "install/install_target.hpp"
#include "install/product_lock.hpp"
#include "install/repair.hpp"
#include "install/uninstall.hpp"
#include "main/exits.hpp"
#include "main/shown_install.hpp"

namespace veln {

namespace {

// What is installed now, read under the product's lock once what an ended
// run left is mended, against what the page was shown at start-up.
RunResult still_as_shown(const Installer& installer) {
    const Config& config = installer.config;
    // Unmended, the folder tells nothing; the run itself stops at the repair.
    if (!repair_interrupted_runs(installer.target, config)) return {};
    // With no entry an install still goes where the page said it would.
    const auto self = executable_path();
    const auto now = choose_target(config, installer.uninstall, read_install(config), self ? *self : Path(),
                                   [&installer]() -> std::expected<Path, std::string> { return installer.target; });
    const auto changed = changed_since_shown(config.product, {installer.target, installer.installed},
                                             now ? std::optional<InstallTarget>(*now) : std::nullopt);
    if (changed) return std::unexpected(*changed);
    return {};
}

}  // namespace

RunResult run_task(shell::AppHandle app) {
    Installer& installer = app.state<Installer>();
    auto held = installer.run_lock.try_lock();
    if (!held) return std::unexpected(std::string("Setup is already running."));
    // Another process's run of the product: this one does not wait behind it.
    const auto product = ProductLock::try_take(installer.config);
    if (!product) return std::unexpected(lock_failure(installer.config, product.error()));
    if (!*product) return std::unexpected(busy_message(installer.config));
    installer.resume_owed.exchange(false);
    installer.cancel_requested.exchange(false);
    if (auto unchanged = still_as_shown(installer); !unchanged) return unchanged;

    const std::function<void(std::string_view)> on_output = [&app](std::string_view line) { report_output(app, line); };
    const std::function<void(std::int32_t)> on_exit = [&app](std::int32_t code) { report_exit(app, code); };
    const Reporter reporter{installer.talk_stdin, on_output, on_exit};
    const ReportProgress report = [&app, &installer](const Progress& progress) {
        return report_progress(app, installer, progress);
    };

    if (installer.uninstall) {
        RunResult result = uninstall(installer.config, installer.target, report, reporter);
        if (result) installer.uninstall_finished.exchange(true);
        return result;
    }
    // An exception leaving here poisons the lock as `held` goes.
    return install(**held, installer.config, installer.target, report, reporter);
}

bool report_progress(const shell::AppHandle& app, const Installer& installer, const Progress& progress) {
    (void)app.emit("veln:progress", progress.to_json());
    return installer.cancel_requested.load();
}

void report_output(const shell::AppHandle& app, std::string_view line) {
    (void)app.emit("veln:output", shell::Json(std::string(line)));
}

void report_exit(const shell::AppHandle& app, std::int32_t code) { (void)app.emit("veln:exit", shell::Json(code)); }

void on_run_event(const shell::AppHandle& app, const shell::RunEvent& event) {
    if (event.kind != shell::RunEvent::Kind::exit) return;
    const Installer& installer = app.state<Installer>();
    if (installer.uninstall_finished.load()) (void)remove_remains_later(installer.target);
    // At once: the framework's own clean-up would end with 0.
    if (installer.launch_owed.load()) app.end_process(EXIT_LAUNCH_BY_PARENT);
}

}  // namespace veln
