/*
 * Lists one folder with FindFirstFileExW and FindNextFileW. Every entry is gathered into a vector
 * before anything is returned, so the caller can change the folder afterwards without disturbing
 * the walk; the find handle closes through its owner on every return.
 */
#include "base/folder_listing.hpp"

#include <windows.h>

#include "base/handles.hpp"

namespace veln {

IoResult<std::vector<FolderEntry>> list_folder(const std::wstring& folder) {
    std::vector<FolderEntry> entries;
    WIN32_FIND_DATAW data;
    const std::wstring pattern = folder + L"\\*";
    UniqueFind find(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH));
    if (!find) {
        const DWORD code = GetLastError();
        // No entry matched the pattern, which gives an empty list rather than an error.
        if (code == ERROR_FILE_NOT_FOUND) return entries;
        return std::unexpected(IoError::os(static_cast<std::int32_t>(code)));
    }
    do {
        const std::wstring_view name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        // For a reparse point, the find data carries the reparse tag in dwReserved0; other entries
        // get 0.
        const DWORD tag = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? data.dwReserved0 : 0;
        const std::uint64_t size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        entries.push_back({folder + L"\\" + std::wstring(name), data.dwFileAttributes, tag, size});
    } while (FindNextFileW(find.get(), &data));
    // The loop ends when FindNextFileW fails. Only ERROR_NO_MORE_FILES means the listing is
    // complete; any other code discards the partial list.
    if (const DWORD code = GetLastError(); code != ERROR_NO_MORE_FILES)
        return std::unexpected(IoError::os(static_cast<std::int32_t>(code)));
    return entries;
}

}  // namespace veln
