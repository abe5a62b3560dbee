#include "base/remove_tree.hpp"

#include <windows.h>

#include <string>

#include "base/file_info.hpp"
#include "base/folder_listing.hpp"
#include "base/handles.hpp"

namespace veln {

RemoveAs remove_as(std::uint32_t attributes, std::uint32_t reparse_tag) {
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return RemoveAs::file;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(reparse_tag))
        return RemoveAs::folder_link;
    return RemoveAs::folder;
}

namespace {

IoError os_error(DWORD code) { return IoError::os(static_cast<std::int32_t>(code)); }

// Runs the removal; when Windows refuses it for the read-only attribute,
// clears the attribute and tries once more, putting it back on failure.
template <class Remove>
IoResult<void> remove_clearing_read_only(const std::wstring& path, DWORD attributes, Remove remove) {
    if (remove(path.c_str())) return {};
    const DWORD code = GetLastError();
    if (code != ERROR_ACCESS_DENIED || !(attributes & FILE_ATTRIBUTE_READONLY)) return std::unexpected(os_error(code));
    DWORD cleared = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (cleared == 0) cleared = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileAttributesW(path.c_str(), cleared)) return std::unexpected(os_error(code));
    if (remove(path.c_str())) return {};
    const DWORD again = GetLastError();
    SetFileAttributesW(path.c_str(), attributes);
    return std::unexpected(os_error(again));
}

// Folders are listed completely before anything in them is deleted.
IoResult<void> remove_entry(const FolderEntry& entry) {
    switch (remove_as(entry.attributes, entry.tag)) {
        case RemoveAs::file: return remove_clearing_read_only(entry.path, entry.attributes, DeleteFileW);
        case RemoveAs::folder_link: return remove_clearing_read_only(entry.path, entry.attributes, RemoveDirectoryW);
        case RemoveAs::folder: break;
    }
    IoResult<void> first;
    if (auto entries = list_folder(entry.path); !entries) {
        first = std::unexpected(entries.error());
    } else {
        for (const FolderEntry& inner : *entries) {
            auto removed = remove_entry(inner);
            if (!removed && first) first = std::move(removed);
        }
    }
    auto removed = remove_clearing_read_only(entry.path, entry.attributes, RemoveDirectoryW);
    return first ? removed : first;
}

}  // namespace

IoResult<void> remove_tree(const std::filesystem::path& path) {
    // The path's own attributes, not those of a link's target.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(IoError::last_os());
    DWORD tag = 0;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        WIN32_FIND_DATAW data;
        UniqueFind find(FindFirstFileExW(path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
        // A tag that cannot be read counts as a link: never descend blindly.
        tag = find ? data.dwReserved0 : IO_REPARSE_TAG_SYMLINK;
    }
    return remove_entry({without_trailing_separators(path).native(), attributes, tag, 0});
}

}  // namespace veln
