#include "main/webview2.hpp"

#include <windows.h>

#include <cstdio>
#include <string>

#include "archive/archive.hpp"
#include "base/handles.hpp"
#include "base/io_error.hpp"
#include "base/process.hpp"
#include "base/system_folders.hpp"
#include "main/exits.hpp"
#include "registration/registry.hpp"

namespace veln {

namespace {

// The Evergreen runtime's client key; a per-user runtime registers it only
// under HKCU.
constexpr std::string_view client_key = "Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

std::string install_failed(std::string_view why) {
    return "Setup could not install the Microsoft Edge WebView2 Runtime it needs: " + std::string(why) +
           ". Check that this PC is online, or install it from " + std::string(WEBVIEW2_DOWNLOAD_PAGE) +
           ", then run Setup again.";
}

// Creates the work folder, writes the bootstrapper into it and runs it; the
// first failure, as the text the message quotes.
std::optional<std::string> run_bootstrapper(Archive& archive, const Path& folder) {
    // Only the last level is made, so a folder left behind by an earlier
    // process of the same id is never reused.
    if (!CreateDirectoryW(folder.c_str(), nullptr)) return IoError::last_os().display();
    ProcessSpec spec;
    spec.program = folder / L"MicrosoftEdgeWebview2Setup.exe";
    spec.args = {"/silent", "/install"};
    if (auto written = archive.extract_webview2_setup(spec.program); !written) return written.error().display();
    auto child = start_process(spec);
    if (!child) return child.error().display();
    // A code that cannot be read counts as a failure of its own.
    const auto code = wait_for_exit(child->process.get());
    if (!code) return code.error().display();
    if (*code != 0) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%#x", static_cast<unsigned>(*code));
        return "Microsoft's installer failed (exit code " + std::string(hex) + ")";
    }
    return std::nullopt;
}

}  // namespace

bool webview2_present() {
    const std::string key(client_key);
    const std::pair<Hive, std::string> places[] = {
        {Hive::local_machine, "SOFTWARE\\WOW6432Node\\" + key},
        {Hive::local_machine, "SOFTWARE\\" + key},
        {Hive::current_user, "Software\\" + key},
    };
    for (const auto& [hive, subkey] : places) {
        // An empty value is no version at all.
        if (const auto version = read_registry_string(hive, subkey, "pv"); version && *version != "0.0.0.0")
            return true;
    }
    return false;
}

std::optional<std::string> webview2_problem(Archive& archive) {
    if (webview2_present()) return std::nullopt;
    if (!archive.has_webview2_setup())
        return "Setup needs the Microsoft Edge WebView2 Runtime, which is not installed on this PC. Install it from " +
               std::string(WEBVIEW2_DOWNLOAD_PAGE) + ", then run Setup again.";

    std::optional<std::string> error;
    if (const auto temp = temp_folder(); !temp) {
        error = temp.error().display();
    } else {
        const auto folder = *temp / (L"veln-webview2-" + std::to_wstring(GetCurrentProcessId()));
        const FolderGuard removed(folder);
        error = run_bootstrapper(archive, folder);
    }
    if (error) return install_failed(*error);
    if (!webview2_present()) return install_failed("it is still missing afterwards");
    return std::nullopt;
}

void ensure_webview2(Archive& archive) {
    // Only window runs come here, so the box always shows.
    if (const auto problem = webview2_problem(archive)) fail(false, *problem);
}

}  // namespace veln
