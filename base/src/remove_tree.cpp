#include "base/remove_tree.hpp"

#include <windows.h>

#include <string>
#include <vector>

#include "base/file_info.hpp"
#include "base/folder_listing.hpp"
#include "base/handles.hpp"

namespace veln {

RemoveAs remove_as(std::uint32_t attributes, std::uint32_t reparse_tag) {
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return RemoveAs::file;
    // Tag 0 is no tag of Windows': it is how Wine shows a Unix symbolic link.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && (reparse_tag == 0 || IsReparseTagNameSurrogate(reparse_tag)))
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

// A folder being emptied: its entry, its listing, and how far it got.
struct Emptying {
    FolderEntry folder;
    std::vector<FolderEntry> inner;
    std::size_t next = 0;
};

// Folders are listed completely before anything in them is deleted. A loop
// over a stack of its own, so that a deep tree costs no call stack.
IoResult<void> remove_entry(FolderEntry top) {
    IoResult<void> first;
    const auto note = [&](IoResult<void> result) {
        if (!result && first) first = std::move(result);
    };
    std::vector<Emptying> stack;
    // Removes a file or link at once; a folder is listed and emptied first.
    const auto visit = [&](FolderEntry entry) {
        switch (remove_as(entry.attributes, entry.tag)) {
            case RemoveAs::file: return note(remove_clearing_read_only(entry.path, entry.attributes, DeleteFileW));
            case RemoveAs::folder_link:
                return note(remove_clearing_read_only(entry.path, entry.attributes, RemoveDirectoryW));
            case RemoveAs::folder: break;
        }
        auto listed = list_folder(entry.path);
        if (!listed) note(std::unexpected(listed.error()));
        stack.push_back({std::move(entry), listed ? std::move(*listed) : std::vector<FolderEntry>{}});
    };
    visit(std::move(top));
    while (!stack.empty()) {
        Emptying& at = stack.back();
        if (at.next < at.inner.size()) {
            visit(std::move(at.inner[at.next++]));
            continue;
        }
        note(remove_clearing_read_only(at.folder.path, at.folder.attributes, RemoveDirectoryW));
        stack.pop_back();
    }
    return first;
}

}  // namespace

IoResult<void> remove_tree(const Path& path) {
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
