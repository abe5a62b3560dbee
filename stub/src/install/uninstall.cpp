#include "install/uninstall.hpp"

#include <windows.h>

#include <algorithm>
#include <string>

#include "base/file_info.hpp"
#include "base/folder_listing.hpp"
#include "base/process.hpp"
#include "base/remove_tree.hpp"
#include "base/utf.hpp"
#include "config/expand.hpp"
#include "install/hooks.hpp"
#include "install/install_folder.hpp"
#include "install/processes.hpp"
#include "install/remove_later.hpp"
#include "install/repair.hpp"
#include "install/run_marks.hpp"
#include "install/swap.hpp"
#include "registration/firewall.hpp"
#include "registration/registry.hpp"
#include "registration/shortcuts.hpp"

namespace veln {

namespace {

// The path below the install folder with "/" separators, as the page sees it.
std::string relative_text(const Path& target, const Path& path) {
    std::string text = path_text(path);
    const std::string base = path_text(target);
    if (text.starts_with(base)) {
        text.erase(0, base.size());
        if (!text.empty() && (text.front() == '\\' || text.front() == '/')) text.erase(0, 1);
    }
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    return text;
}

std::string unfinished(const Config& config, const IoError& error) {
    return config.product + " could not finish uninstalling (" + error.display() +
           "). Close any programs that might be using these files, then try again.";
}

// Directly in the folder under that name, in whatever letter case.
bool is_named(const Path& target, const Path& path, const Path& name) {
    return path.parent_path() == target &&
           CompareStringOrdinal(path.filename().c_str(), -1, name.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// Where the folder cannot move: everything that can go goes, and the
// uninstall's mark last, once nothing else is left, so that what stays is
// still the product's own for the next run.
void remove_in_place(const Path& target, const Path& skip) {
    const auto is_mark = [&](const FolderEntry& entry) {
        return is_named(target, Path(entry.path), uninstall_unfinished_mark);
    };
    if (auto entries = list_folder(target.native())) {
        for (const auto& entry : *entries)
            if (Path(entry.path) != skip && !is_mark(entry)) (void)remove_tree(Path(entry.path));
    }
    const auto left = list_folder(target.native());
    if (!left || !std::ranges::all_of(*left, is_mark)) return;
    DeleteFileW((target / uninstall_unfinished_mark).c_str());
    RemoveDirectoryW(target.c_str());
}

// Last of all the folder itself goes, with the uninstall's mark: until then
// an uninstall ended midway can run again, and an install still finds its
// own folder. Everything goes under this process's removal folder, which no
// run takes for an install, so that the removal that outlives this process
// can never reach a later install in the folder's place. Windows lets the
// running uninstaller be renamed, not deleted: it moves there first.
void take_down(const Path& target, const Path& skip, const Path& mark, std::string_view product) {
    if (!target.has_relative_path()) return;
    const Path parent = target.parent_path();
    // A current folder inside would hold it.
    SetCurrentDirectoryW(parent.c_str());
    if (GetFileAttributesW(skip.c_str()) != INVALID_FILE_ATTRIBUTES) {
        if (const auto removal = removal_folder(parent))
            MoveFileExW(skip.c_str(), (*removal / skip.filename()).c_str(), 0);
    }
    DeleteFileW((target / mark).c_str());
    if (!discard(target)) remove_in_place(target, skip);
    const Path old = old_folder(target);
    if (holds_install(old, product)) (void)discard(old);
}

RunResult uninstall_steps(const Config& config, const Path& target, const ReportProgress* report,
                          const Reporter* reporter) {
    if (auto repaired = repair_interrupted_runs(target, config); !repaired)
        return std::unexpected(unfinished(config, repaired.error()));
    if (!holds_install(target, config.product))
        return std::unexpected(path_text(target) + " does not hold an install of " + config.product + ".");
    const auto self = executable_path();
    if (!self) return std::unexpected(self.error().display());
    const Path skip = target / self->filename();
    const Path mark = uninstaller_name(config.product);

    std::vector<FileEntry> files;
    collect_files(target, skip, files);
    // The marks go last of all, with the folder.
    const auto last = [&](const Path& path) {
        return is_named(target, path, mark) || is_named(target, path, uninstall_unfinished_mark);
    };
    std::erase_if(files, [&](const FileEntry& file) { return last(file.path); });
    const std::uint64_t n = files.size();
    std::uint64_t sum = 0;
    for (const auto& file : files) sum += file.size;
    if (report) (*report)({Phase::preparing, {}, 0, n, 0, sum});

    const std::string target_text = path_text(target);
    const Variable variables[] = {{"target", target_text}};
    for (const auto& hook : config.run) {
        if (hook.at != RunAt::BeforeUninstall) continue;
        if (auto ran = run_hook(hook, variables, target, reporter); !ran) return std::unexpected(ran.error());
    }
    if (auto closed = close_programs(target); !closed) return std::unexpected(closed.error());
    // From here on the folder is no finished install: an uninstall ended
    // midway can run again, and an install replaces what is left whole.
    if (auto marked = write_uninstall_mark(target, config.product); !marked)
        return std::unexpected(unfinished(config, marked.error()));

    // Deletions that fail leave their trace behind; the uninstall still succeeds.
    std::uint64_t done = 0;
    std::uint64_t bytes = 0;
    for (const auto& file : files) {
        DeleteFileW(file.path.c_str());
        bytes += file.size;
        const std::string rel = relative_text(target, file.path);
        if (report) (*report)({Phase::removing, rel, ++done, n, bytes, sum});
    }
    if (auto entries = list_folder(target.native())) {
        for (const auto& entry : *entries) {
            const Path path(entry.path);
            if (path != skip && !last(path)) (void)remove_tree(path);
        }
    }
    if (report) (*report)({Phase::finishing, {}, n, n, sum, sum});

    remove_shortcuts(config.scope == Scope::Machine, config.product);
    for (const auto& rule : config.firewall) delete_firewall_rule(rule.name);
    for (const auto& value : config.remove_registry_value) delete_registry_value(value.key, value.name);
    delete_uninstall_entry(config);
    take_down(target, skip, mark, config.product);
    return {};
}

}  // namespace

void collect_files(const Path& folder, const Path& skip, std::vector<FileEntry>& list) {
    // A stack of listings in place of a recursion per level: an installed
    // tree is as deep as its payload made it. A folder's files still follow
    // the entry that leads into it, before the folder's later entries.
    struct Listing {
        std::vector<FolderEntry> entries;
        std::size_t next = 0;
    };
    std::vector<Listing> open;
    if (auto entries = list_folder(folder.native())) open.push_back({std::move(*entries)});
    while (!open.empty()) {
        Listing& listing = open.back();
        if (listing.next == listing.entries.size()) {
            open.pop_back();
            continue;
        }
        const FolderEntry& entry = listing.entries[listing.next++];
        Path path(entry.path);
        if (remove_as(entry.attributes, entry.tag) == RemoveAs::folder) {
            if (auto entries = list_folder(entry.path)) open.push_back({std::move(*entries)});
        } else if (path != skip) {
            list.push_back({std::move(path), entry.size});
        }
    }
}

RunResult uninstall(const Config& config, const Path& target, const ReportProgress& report, const Reporter& reporter) {
    return uninstall_steps(config, target, &report, &reporter);
}

SilentResult uninstall_silent(const Config& config, const Path& target) {
    if (auto done = uninstall_steps(config, target, nullptr, nullptr); !done)
        return std::unexpected(std::move(done.error()));
    if (auto later = remove_remains_later(target); !later) return std::unexpected(later.error().display());
    return exit_ok;
}

IoResult<void> remove_remains_later(const Path& target) {
    // Left in the install folder, whose own name nothing may remove once
    // this process has ended: a later install may stand there by then.
    const auto self = executable_path();
    if (!self) return std::unexpected(self.error());
    if (GetFileAttributesW((target / self->filename()).c_str()) != INVALID_FILE_ATTRIBUTES)
        return io_fail(ErrorKind::other, path_text(target / self->filename()) + " could not move out of the way");
    const Path removal = work_folder(target.parent_path(), removal_prefix);
    if (GetFileAttributesW(removal.c_str()) == INVALID_FILE_ATTRIBUTES) return {};
    return remove_folder_later(removal);
}

}  // namespace veln
