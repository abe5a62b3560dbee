#include "install/repair.hpp"

#include "install/install_folder.hpp"
#include "install/swap.hpp"

namespace veln {

IoResult<void> repair_interrupted_runs(const Path& target, std::string_view product) {
    if (!target.has_relative_path()) return {};
    remove_dead_work_folders(target.parent_path());
    const Path old = old_folder(target);
    const bool previous = holds_install(old, product);
    const auto state = folder_state(target, product);
    if (!state) return previous ? std::unexpected(state.error()) : IoResult<void>{};
    switch (*state) {
        case FolderState::installed:
            // An unfinished first install stays for the next install to
            // replace or an uninstall to remove; it counts as none.
            if (!previous) return {};
            if (holds_mark(target, install_unfinished_mark)) return roll_back(target, old);
            (void)discard(old);
            return {};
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
