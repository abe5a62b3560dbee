#include "install/repair.hpp"

#include "base/process.hpp"
#include "install/install_folder.hpp"
#include "install/processes.hpp"
#include "install/run_marks.hpp"
#include "install/swap.hpp"

namespace veln {

namespace {

IoResult<void> put_back_entry(const Config& config, const std::optional<KeyValues>& entry) {
    if (!entry) return {};
    return put_back_key_values(hive_for(config.scope), uninstall_key(config), *entry);
}

// The uninstaller of an unfinished update runs from its folder, which
// cannot move while it runs.
bool runs_from(const Path& folder) {
    const auto self = executable_path();
    return self && path_key(self->parent_path()) == path_key(folder);
}

}  // namespace

IoResult<void> undo_install(const Config& config, const Path& target, const std::optional<Path>& old,
                            const std::optional<KeyValues>& entry) {
    if (auto put = put_back_entry(config, entry); !put) return put;
    return roll_back(target, old);
}

IoResult<void> repair_interrupted_runs(const Path& target, const Config& config) {
    const std::string_view product = config.product;
    if (!target.has_relative_path()) return {};
    remove_dead_work_folders(target.parent_path());
    const Path old = old_folder(target);
    const bool previous = holds_install(old, product);
    const auto state = folder_state(target, product);
    if (!state) return previous ? std::unexpected(state.error()) : IoResult<void>{};
    switch (*state) {
        case FolderState::installed: {
            if (!holds_mark(target, install_unfinished_mark)) {
                if (previous) (void)discard(old);
                return {};
            }
            const auto entry = kept_entry(target, product);
            if (!entry) return std::unexpected(entry.error());
            if (previous && !runs_from(target)) return undo_install(config, target, old, *entry);
            // An unfinished first install stays for the next install to
            // replace or an uninstall to remove; it counts as none. So does
            // an unfinished update whose uninstaller runs: the uninstall
            // removes it and the old folder.
            return put_back_entry(config, *entry);
        }
        case FolderState::leftover:
            if (!previous) return {};
            // What an uninstall ended at its very end leaves: the product
            // was on its way out, and an old folder beside it is stale.
            if (holds_mark(target, uninstall_unfinished_mark)) {
                (void)discard(old);
                return {};
            }
            if (auto removed = remove_held(target); !removed) return removed;
            return rename_folder(old, target);
        case FolderState::absent: return previous ? rename_folder(old, target) : IoResult<void>{};
        case FolderState::foreign: return {};
    }
    return {};
}

}  // namespace veln
