#include "install/swap.hpp"

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "base/file_info.hpp"
#include "base/remove_tree.hpp"
#include "base/utf.hpp"
#include "install/install_folder.hpp"

namespace veln {

namespace {

// The refusals of a folder or file that another process holds for now.
bool held(const IoError& error) {
    if (!error.os_code) return false;
    switch (*error.os_code) {
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_DIR_NOT_EMPTY:  // a file inside is deleted once its last holder lets go
            return true;
        default: return false;
    }
}

template <class Step>
IoResult<void> while_held(Step step) {
    const auto deadline = std::chrono::steady_clock::now() + held_limit;
    for (;;) {
        auto done = step();
        if (done || !held(done.error()) || std::chrono::steady_clock::now() >= deadline) return done;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

IoResult<void> rename_folder(const Path& from, const Path& to) {
    // No copy fallback: a folder only ever moves within its parent.
    return while_held([&]() -> IoResult<void> {
        if (!MoveFileExW(from.c_str(), to.c_str(), 0)) return std::unexpected(IoError::last_os());
        return {};
    });
}

IoResult<std::uint64_t> free_space(const Path& folder) {
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) return std::unexpected(IoError::last_os());
    return static_cast<std::uint64_t>(available.QuadPart);
}

Path old_folder(const Path& target) {
    // A trailing separator would put ".old" inside the install folder.
    return Path(without_trailing_separators(target).native() + L".old");
}

IoResult<void> remove_held(const Path& path) {
    return while_held([&] { return remove_tree(path); });
}

IoResult<Path> removal_folder(const Path& parent) {
    const Path removal = work_folder(parent, removal_prefix);
    // An existing removal folder is this process's own.
    if (!CreateDirectoryW(removal.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return std::unexpected(IoError::last_os());
    return removal;
}

IoResult<void> discard(const Path& folder) {
    static std::atomic<unsigned> discarded{0};
    const auto removal = removal_folder(without_trailing_separators(folder).parent_path());
    if (!removal) return std::unexpected(removal.error());
    const Path aside = *removal / std::to_wstring(++discarded);
    if (auto moved = rename_folder(folder, aside); !moved) {
        RemoveDirectoryW(removal->c_str());
        return moved;
    }
    (void)remove_held(aside);
    // Stays while it holds what could not go; the next run removes it.
    RemoveDirectoryW(removal->c_str());
    return {};
}

IoResult<std::optional<Path>> swap_in(const Path& target, const Path& staging, std::string_view product) {
    if (!followed_attributes(target)) {
        if (auto moved = rename_folder(staging, target); !moved) return std::unexpected(moved.error());
        return std::nullopt;
    }
    Path old = old_folder(target);
    // Of the old folder's own name: a stale link there goes as a link.
    const auto beside = folder_state(old, product);
    if (!beside) return std::unexpected(beside.error());
    if (*beside == FolderState::foreign)
        return io_fail(ErrorKind::invalid_input,
                       path_text(old) + " holds files that are not part of " + std::string(product));
    if (*beside != FolderState::absent) {
        if (auto removed = discard(old); !removed) return std::unexpected(removed.error());
    }
    if (auto aside = rename_folder(target, old); !aside) return std::unexpected(aside.error());
    if (auto moved = rename_folder(staging, target); !moved) {
        (void)rename_folder(old, target);
        return std::unexpected(moved.error());
    }
    return old;
}

IoResult<void> roll_back(const Path& target, const std::optional<Path>& old) {
    // Nothing is deleted in place: the old folder can come back only once
    // the install folder's name is free.
    if (auto gone = discard(target); !gone) return gone;
    if (old) return rename_folder(*old, target);
    return {};
}

}  // namespace veln
