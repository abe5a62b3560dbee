/*
 * Builds one PowerShell command that creates or removes "{product}.lnk" in a list of special
 * folders, and runs it through the system's Windows PowerShell. Every text placed in the script
 * goes through single_quoted, whose ps_escape doubles each character PowerShell treats as a single
 * quote, so product names and paths stay literal strings. Creation touches only the folders the
 * configuration enables; removal tries both folders of the scope.
 */
#include "registration/shortcuts.hpp"

#include <windows.h>

#include "base/process.hpp"
#include "base/utf.hpp"

namespace veln {

namespace {

constexpr std::string_view start_menu_folder(Scope scope) {
    return scope == Scope::User ? "Programs" : "CommonPrograms";
}
constexpr std::string_view desktop_folder(Scope scope) {
    return scope == Scope::User ? "Desktop" : "CommonDesktopDirectory";
}

std::string single_quoted(std::string_view text) { return "'" + ps_escape(text) + "'"; }

}  // namespace

std::string ps_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An apostrophe is doubled, e.g. it's becomes it''s inside the quotes.
        if (text[i] == '\'') {
            out += "''";
            continue;
        }
        // U+2018 to U+201B are E2 80 98 to E2 80 9B in UTF-8.
        if (text.substr(i, 2) == "\xE2\x80" && i + 2 < text.size()) {
            const auto last = static_cast<unsigned char>(text[i + 2]);
            if (last >= 0x98 && last <= 0x9B) {
                const std::string_view quote = text.substr(i, 3);
                out += quote;
                out += quote;
                // Skips the two remaining bytes of the three-byte quote already copied twice.
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string ps_quote(const Path& path) { return single_quoted(path_text(path)); }

std::vector<std::string> ps_quote_all(std::span<const std::string_view> texts) {
    std::vector<std::string> quoted;
    quoted.reserve(texts.size());
    for (const std::string_view text : texts) quoted.push_back(single_quoted(text));
    return quoted;
}

std::string shortcut_script(std::string_view product, const std::optional<ShortcutLink>& link,
                            std::span<const std::string_view> folders) {
    std::string list;
    for (const std::string& folder : ps_quote_all(folders)) {
        if (!list.empty()) list += ',';
        list += folder;
    }
    const std::string name = single_quoted(std::string(product) + ".lnk");
    // $f is the loop variable of the foreach built below, so the path is resolved anew for each
    // folder name.
    const std::string file = "(Join-Path ([Environment]::GetFolderPath($f)) " + name + ")";
    const std::string body = link ? "$s = (New-Object -ComObject WScript.Shell).CreateShortcut(" + file +
                                        "); $s.TargetPath = " + ps_quote(link->program) +
                                        "; $s.WorkingDirectory = " + ps_quote(link->working_folder) + "; $s.Save()"
                                  : "Remove-Item -LiteralPath " + file + " -ErrorAction SilentlyContinue";
    // 'Stop' turns the first failing command into a terminating error, so a failed shortcut gives
    // a nonzero exit code; the removal's SilentlyContinue keeps a missing file from counting.
    return "$ErrorActionPreference = 'Stop'; foreach ($f in " + list + ") { " + body + " }";
}

std::vector<std::string_view> shortcut_folders(Scope scope, const Shortcuts& shortcuts) {
    std::vector<std::string_view> folders;
    if (shortcuts.start_menu) folders.push_back(start_menu_folder(scope));
    if (shortcuts.desktop) folders.push_back(desktop_folder(scope));
    return folders;
}

IoResult<std::uint32_t> run_powershell(std::string_view script) {
    // The system's own Windows PowerShell, never one found on PATH.
    return run_system_program(L"WindowsPowerShell\\v1.0\\powershell.exe",
                              {"-NoProfile", "-NonInteractive", "-Command", std::string(script)});
}

IoResult<void> create_shortcuts(const Config& config, const Path& target) {
    const std::vector<std::string_view> folders = shortcut_folders(config.scope, config.shortcuts);
    // When no folder is asked for, no PowerShell process starts at all.
    if (folders.empty()) return {};
    // The shortcut points at main_exe inside the install folder and starts in that folder.
    const ShortcutLink link{target / config.main_exe, target};
    auto code = run_powershell(shortcut_script(config.product, link, folders));
    if (!code) return std::unexpected(code.error());
    if (*code != 0) return io_fail(ErrorKind::other, "PowerShell could not write the .lnk files");
    return {};
}

void remove_shortcuts(bool machine, std::string_view product) {
    const Scope scope = machine ? Scope::Machine : Scope::User;
    const std::string_view folders[] = {start_menu_folder(scope), desktop_folder(scope)};
    (void)run_powershell(shortcut_script(product, std::nullopt, folders));
}

}  // namespace veln
