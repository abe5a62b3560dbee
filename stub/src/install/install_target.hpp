// Where start-up works: the registered install folder or the default one,
// and which version counts as installed there.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "base/path.hpp"
#include "base/system_folders.hpp"
#include "config/config.hpp"
#include "registration/registry.hpp"

namespace veln {

struct InstallTarget {
    Path target;
    // The registered version, only while target\main_exe exists as a file
    // and no run left the folder unfinished.
    std::optional<std::string> installed;
};

// Config::target_dir filled with the local application data and program
// files folders (both looked up whatever the scope).
std::expected<Path, std::string> default_target(const Config& config, KnownFolderLookup lookup = nullptr);

// From the product's uninstall entry; without a registered folder the
// default folder, or in uninstall mode the folder of this program when it is
// the product's uninstaller in a folder that a run of the product left
// unfinished (no entry names such a folder once an uninstall has removed it,
// or before a first install has written it), else the message
// "{} is not installed.". The folder comes without trailing separators.
std::expected<InstallTarget, std::string> choose_target(const Config& config, bool uninstall);

// The same from a given entry, this program's path and default-folder source.
std::expected<InstallTarget, std::string> choose_target(
    const Config& config, bool uninstall, const ExistingInstall& existing, const Path& self,
    const std::function<std::expected<Path, std::string>()>& default_folder);

}  // namespace veln
