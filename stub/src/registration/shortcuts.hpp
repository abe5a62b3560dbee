// The product's .lnk files in the Start menu and on the desktop, written and
// removed by one hidden PowerShell process per call.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/io_error.hpp"
#include "base/path.hpp"
#include "config/config.hpp"

namespace veln {

// The text with every character PowerShell reads as a single quote (the
// apostrophe and U+2018 to U+201B) written twice.
std::string ps_escape(std::string_view text);
// The path's text as a single-quoted PowerShell string.
std::string ps_quote(const Path& path);
std::vector<std::string> ps_quote_all(std::span<const std::string_view> texts);

// What a created shortcut points at.
struct ShortcutLink {
    Path program;
    Path working_folder;
};

// The script that creates (with a link) or removes (without) the shortcut
// "{product}.lnk" in each of the special folders, named as
// [Environment]::GetFolderPath knows them.
std::string shortcut_script(std::string_view product, const std::optional<ShortcutLink>& link,
                            std::span<const std::string_view> folders);

// The special folders the configuration asks for, the start menu first.
std::vector<std::string_view> shortcut_folders(Scope scope, const Shortcuts& shortcuts);

// Runs the system's Windows PowerShell on the script and gives its exit code.
IoResult<std::uint32_t> run_powershell(std::string_view script);

// Makes the shortcuts the configuration asks for, pointing at main_exe.
IoResult<void> create_shortcuts(const Config& config, const Path& target);

// Removes the product's shortcuts from both places of the scope, whatever
// the configuration asked for; nothing is reported.
void remove_shortcuts(bool machine, std::string_view product);

}  // namespace veln
