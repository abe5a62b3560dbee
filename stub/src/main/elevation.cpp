/*
 * Carries out start-up's elevation step. elevate_then_resume wraps start_elevated in a starter
 * that hands on the webview host only for a window run. relaunch_elevated decides whether an
 * elevated copy is needed, waits for it, and turns its exit code or failure into this process's
 * exit code or a message. When no copy is started, this process consumes the resume switch itself.
 * The starter is a parameter, so relaunch_elevated can run with another way of starting the copy.
 */
#include "main/elevation.hpp"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "base/handles.hpp"
#include "base/process.hpp"
#include "base/utf.hpp"
#include "install/install_log.hpp"
#include "install/product.hpp"
#include "main/exits.hpp"
#include "main/restart.hpp"

namespace veln {

// Example: args {"--resumed", "--silent", "x"} give "--silent --resumed --elevated". Any other
// argument is not forwarded.
std::string elevation_parameters(std::span<const std::string> args) {
    std::string text;
    for (const std::string_view name : {"--silent", "--uninstall", "--resumed"}) {
        if (contains_arg(args, name)) {
            text += name;
            text += ' ';
        }
    }
    return text + "--elevated";
}

IoResult<std::uint32_t> start_elevated(const Path& program, const std::string& parameters) {
    (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const std::wstring wide_parameters = widen(parameters);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // NOCLOSEPROCESS returns the process handle to wait on; NOASYNC makes the call complete before
    // it returns.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
    info.lpVerb = L"runas";
    info.lpFile = program.c_str();
    info.lpParameters = wide_parameters.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) return std::unexpected(IoError::last_os());
    const UniqueHandle process(info.hProcess);
    // A missing handle, a failed wait or an unreadable code each leave the code at 1.
    DWORD code = 1;
    if (!process || WaitForSingleObject(process.get(), INFINITE) == WAIT_FAILED ||
        !GetExitCodeProcess(process.get(), &code))
        code = 1;
    return static_cast<std::uint32_t>(code);
}

std::expected<std::optional<std::uint32_t>, std::string> relaunch_elevated(const Config& config, const Path& target,
                                                                           std::span<const std::string> args,
                                                                           bool is_admin, const ElevatedStart& start) {
    // nullopt means this process goes on itself.
    if (is_admin || config.scope == Scope::User) return std::nullopt;
    // A copy started to be elevated that still lacks the rights does not try again.
    if (contains_arg(args, "--elevated"))
        return std::unexpected(config.product + " is installed for all users, which needs administrator rights.");
    const std::string parameters = elevation_parameters(args);
    const auto self = executable_path();
    if (!self) return std::unexpected(self.error().display());

    const auto ended = start(*self, parameters);
    if (ended) {
        // Any other code passes straight through. EXIT_LAUNCH_BY_PARENT means the copy left the
        // product's start to this unelevated process.
        if (*ended != static_cast<std::uint32_t>(EXIT_LAUNCH_BY_PARENT)) return *ended;
        // The product runs with the rights of the user who started Setup.
        (void)start_program(target, config.main_exe);
        return static_cast<std::uint32_t>(exit_ok);
    }
    // A declined prompt gives a plain failure exit rather than a message. A silent run also notes
    // it in the log under target.
    if (ended.error().os_code == ERROR_CANCELLED) {
        if (contains_arg(args, "--silent"))
            (void)append_log(target, "silent: administrator rights declined, nothing changed");
        return static_cast<std::uint32_t>(exit_failure);
    }
    return std::unexpected(ended.error().display());
}

std::expected<AfterElevation, std::string> elevate_then_resume(const Config& config, const Path& target,
                                                               std::span<const std::string> args, bool is_admin,
                                                               const std::optional<shell::HostAddress>& host) {
    // Only the elevated copy that shows the window is handed the host.
    const bool silent = contains_arg(args, "--silent");
    const auto start_copy = [&host, silent](const Path& program, const std::string& parameters) {
        const shell::HandedOn handed_on(silent ? std::nullopt : host);
        return start_elevated(program, parameters);
    };
    const auto relaunched = relaunch_elevated(config, target, args, is_admin, start_copy);
    if (!relaunched) return std::unexpected(relaunched.error());
    // Reached only when no copy was started, so only here is "--resumed" consumed.
    if (*relaunched) return AfterElevation{.exit_code = **relaunched};
    return AfterElevation{.resumed = consume_resume_argument(config, args)};
}

}  // namespace veln
