#include "install/swap.hpp"

#include <windows.h>

#include "base/file_info.hpp"
#include "base/remove_tree.hpp"

namespace veln {

namespace {

IoResult<void> rename_folder(const std::filesystem::path& from, const std::filesystem::path& to) {
    // No copy fallback: a folder only ever moves within its parent.
    if (!MoveFileExW(from.c_str(), to.c_str(), 0)) return std::unexpected(IoError::last_os());
    return {};
}

}  // namespace

IoResult<std::uint64_t> free_space(const std::filesystem::path& folder) {
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) return std::unexpected(IoError::last_os());
    return static_cast<std::uint64_t>(available.QuadPart);
}

std::filesystem::path old_folder(const std::filesystem::path& target) {
    // A trailing separator would put ".old" inside the install folder.
    return std::filesystem::path(without_trailing_separators(target).native() + L".old");
}

IoResult<std::optional<std::filesystem::path>> swap_in(const std::filesystem::path& target,
                                                       const std::filesystem::path& staging) {
    if (!followed_attributes(target)) {
        if (auto moved = rename_folder(staging, target); !moved) return std::unexpected(moved.error());
        return std::nullopt;
    }
    std::filesystem::path old = old_folder(target);
    // The old folder's own attributes: a stale link there is removed as a link.
    if (GetFileAttributesW(old.c_str()) != INVALID_FILE_ATTRIBUTES) {
        if (auto removed = remove_tree(old); !removed) return std::unexpected(removed.error());
    }
    if (auto aside = rename_folder(target, old); !aside) return std::unexpected(aside.error());
    if (auto moved = rename_folder(staging, target); !moved) {
        (void)rename_folder(old, target);
        return std::unexpected(moved.error());
    }
    return old;
}

void roll_back(const std::filesystem::path& target, const std::optional<std::filesystem::path>& old) {
    (void)remove_tree(target);
    if (old) (void)rename_folder(*old, target);
}

}  // namespace veln
