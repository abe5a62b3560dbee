/*
 * Answers the page's named commands. handle_command matches the name, then either does the work
 * itself (start, open_url, quit) or goes through on_installer, which fetches the framework-managed
 * Installer and runs a body on it. Each command answers through its resolver: null on success, or
 * the error text. settle turns a RunResult into that answer. start and write hand their work to
 * the runtime and answer when it ends. launch, cancel and reboot share the Installer's atomics and
 * run lock with the run task and the exit handler.
 */
#include "main/commands.hpp"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>

#include "base/process.hpp"
#include "base/unicode.hpp"
#include "base/utf.hpp"
#include "install/hooks.hpp"
#include "install/product.hpp"
#include "main/exits.hpp"
#include "main/installer.hpp"
#include "main/restart.hpp"
#include "main/run_task.hpp"

namespace veln {

namespace {

using shell::Invoke;
using shell::Json;

// An empty success answers null; a failure rejects with its message text.
void settle(const Invoke& call, const RunResult& outcome) {
    if (outcome) {
        call.resolver.resolve(nullptr);
    } else {
        call.resolver.reject(outcome.error());
    }
}

void start(Invoke& call) {
    // The run goes to the blocking pool; its outcome settles the call on a
    // worker thread, so no worker waits for the run.
    call.app.runtime()
        .spawn_blocking([app = call.app] { return run_task(app); })
        .then([resolver = call.resolver](shell::TaskResult<RunResult> ended) {
            // Three outcomes are possible: the task itself did not finish (the framework's
            // description), the run returned an error, or the run succeeded.
            if (!ended) {
                resolver.reject(ended.error().description);
            } else if (!*ended) {
                resolver.reject(ended->error());
            } else {
                resolver.resolve(nullptr);
            }
        });
}

// Direct starts the main program from the install folder at once. ByParent only sets launch_owed,
// so on_run_event ends the process with EXIT_LAUNCH_BY_PARENT and relaunch_elevated in the parent
// then starts the product. LeftToUser falls out of the switch to the message.
RunResult launch(Installer& installer) {
    switch (installer.launch_mode) {
        case LaunchMode::Direct:
            if (auto started = start_program(installer.target, installer.config.main_exe); !started)
                return std::unexpected(started.error().display());
            return {};
        // Setting the flag again on a repeated launch changes nothing.
        case LaunchMode::ByParent: installer.launch_owed.exchange(true); return {};
        case LaunchMode::LeftToUser: break;
    }
    return std::unexpected("Setup ran as administrator, so it leaves starting " + installer.config.product +
                           " to you.");
}

// The line argument is checked before anything is spawned, so a missing argument rejects at once.
// The answer itself comes from the spawned task, after write_to_hook has finished.
void write(const Invoke& call, Installer& installer) {
    auto line = shell::arg<std::string>(call.args, "line");
    if (!line) {
        call.resolver.reject(std::move(line.error()));
        return;
    }
    // The app handle keeps the Installer alive while the task runs.
    call.app.runtime().spawn([app = call.app, &installer, line = std::move(*line), resolver = call.resolver] {
        const auto written = write_to_hook(installer.talk_stdin, line);
        if (written) {
            resolver.resolve(nullptr);
        } else {
            resolver.reject(written.error());
        }
    });
}

RunResult reboot(Installer& installer) {
    // Setup refuses a restart during uninstall, and refuses one while a run holds the run lock.
    if (installer.uninstall) return std::unexpected(std::string("Setup restarts Windows only while installing."));
    // Held throughout, so no run starts while the restart is arranged.
    const auto held = installer.run_lock.try_lock();
    if (!held) return std::unexpected(std::string("Setup is still running."));
    const auto self = executable_path();
    if (!self) return std::unexpected(self.error().display());
    // The RunOnce command quotes the path so a path with spaces stays one argument. "--resumed"
    // makes the next start consume the value and owe the page its run. "--silent" is not carried
    // over.
    return arrange_restart(installer.config, "\"" + path_text(*self) + "\" --resumed");
}

// The commands that work on the Installer, once the framework has found it.
bool on_installer(Invoke& call, const std::function<void(Invoke&, Installer&)>& body) {
    // Returns true even when the Installer cannot be found: the command is still handled, and it
    // is answered with the framework's error.
    auto installer = shell::managed<Installer>(call.app);
    if (!installer) {
        call.resolver.reject(std::move(installer.error()));
    } else {
        body(call, installer->get());
    }
    return true;
}

}  // namespace

bool is_web_address(std::string_view text) {
    const auto starts_with = [text](std::string_view prefix) {
        return text.size() >= prefix.size() && equal_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
    };
    return starts_with("http://") || starts_with("https://");
}

RunResult open_url(std::string_view url) {
    if (!is_web_address(url)) return std::unexpected(std::string(url) + " is not a web address.");
    const std::wstring file = widen(url);
    const auto result =
        reinterpret_cast<std::intptr_t>(ShellExecuteW(nullptr, L"open", file.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW returns a pseudo handle. Values above 32 mean success, and values of 32 or
    // below are the error code put into the message.
    if (result > 32) return {};
    return std::unexpected("Setup could not open " + std::string(url) + ": the shell refused it (code " +
                           std::to_string(result) + ")");
}

// Returns false only for a name not matched here; every matched name answers its call.
bool handle_command(Invoke& call) {
    const std::string_view name = call.name;
    if (name == "start") {
        start(call);
    } else if (name == "cancel") {
        return on_installer(call, [](Invoke& c, Installer& installer) {
            installer.cancel_requested.exchange(true);
            c.resolver.resolve(nullptr);
        });
    } else if (name == "launch") {
        return on_installer(call, [](Invoke& c, Installer& installer) { settle(c, launch(installer)); });
    } else if (name == "write") {
        return on_installer(call, [](Invoke& c, Installer& installer) { write(c, installer); });
    } else if (name == "open_url") {
        auto url = shell::arg<std::string>(call.args, "url");
        if (!url) {
            call.resolver.reject(std::move(url.error()));
        } else {
            settle(call, open_url(*url));
        }
    } else if (name == "reboot") {
        return on_installer(call, [](Invoke& c, Installer& installer) { settle(c, reboot(installer)); });
    } else if (name == "quit") {
        // The exit is requested first, then the call is answered.
        call.app.exit(0);
        call.resolver.resolve(nullptr);
    } else if (name == "resume_owed") {
        // run_task clears this flag at the start of each run, so the page reads true only until
        // its first run after a restart.
        return on_installer(call,
                            [](Invoke& c, Installer& installer) { c.resolver.resolve(installer.resume_owed.load()); });
    } else {
        return false;
    }
    return true;
}

}  // namespace veln
