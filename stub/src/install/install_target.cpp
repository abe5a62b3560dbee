#include "install/install_target.hpp"

#include <windows.h>
#include <shlobj.h>

#include "base/file_info.hpp"
#include "base/process.hpp"
#include "install/install_folder.hpp"
#include "install/run_marks.hpp"

namespace veln {

std::expected<Path, std::string> default_target(const Config& config, KnownFolderLookup lookup) {
    const auto local = known_folder(FOLDERID_LocalAppData, lookup);
    if (!local) return std::unexpected(local.error());
    const auto programs = known_folder(FOLDERID_ProgramFiles, lookup);
    if (!programs) return std::unexpected(programs.error());
    return Config::target_dir(config, *local, *programs);
}

std::expected<InstallTarget, std::string> choose_target(const Config& config, bool uninstall) {
    const auto self = executable_path();
    return choose_target(config, uninstall, read_install(config), self ? *self : Path(),
                         [&config] { return default_target(config); });
}

std::expected<InstallTarget, std::string> choose_target(
    const Config& config, bool uninstall, const ExistingInstall& existing, const Path& self,
    const std::function<std::expected<Path, std::string>()>& default_folder) {
    InstallTarget chosen;
    if (existing.location) {
        chosen.target = *existing.location;
    } else if (uninstall) {
        // The uninstaller is the folder's mark itself; the run's mark tells
        // that the folder is an install folder and not where a copy of it lies.
        const Path folder = self.parent_path();
        if (CompareStringOrdinal(self.filename().c_str(), -1, uninstaller_name(config.product).c_str(), -1, TRUE) !=
                CSTR_EQUAL ||
            !holds_own_run_mark(folder, config.product))
            return std::unexpected(config.product + " is not installed.");
        chosen.target = folder;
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
