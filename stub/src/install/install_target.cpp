#include "install/install_target.hpp"

#include <shlobj.h>

#include "base/file_info.hpp"
#include "install/install_folder.hpp"

namespace veln {

std::expected<Path, std::string> default_target(const Config& config, KnownFolderLookup lookup) {
    const auto local = known_folder(FOLDERID_LocalAppData, lookup);
    if (!local) return std::unexpected(local.error());
    const auto programs = known_folder(FOLDERID_ProgramFiles, lookup);
    if (!programs) return std::unexpected(programs.error());
    return Config::target_dir(config, *local, *programs);
}

std::expected<InstallTarget, std::string> choose_target(const Config& config, bool uninstall) {
    return choose_target(config, uninstall, read_install(config), [&config] { return default_target(config); });
}

std::expected<InstallTarget, std::string> choose_target(
    const Config& config, bool uninstall, const ExistingInstall& existing,
    const std::function<std::expected<Path, std::string>()>& default_folder) {
    InstallTarget chosen;
    if (existing.location) {
        chosen.target = *existing.location;
    } else if (uninstall) {
        return std::unexpected(config.product + " is not installed.");
    } else {
        auto folder = default_folder();
        if (!folder) return std::unexpected(folder.error());
        chosen.target = std::move(*folder);
    }
    // One form for every later step: the parent of "Tool\" would be Tool itself.
    chosen.target = without_trailing_separators(chosen.target);
    // A folder that a run left unfinished holds no install of any version.
    if (existing.version && is_existing_file(chosen.target / config.main_exe) && !is_unfinished(chosen.target))
        chosen.installed = existing.version;
    return chosen;
}

}  // namespace veln
