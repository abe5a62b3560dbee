/*
 * Answers path questions on Windows. followed_attributes opens what the path names with
 * CreateFileW, which follows links, and reads the attributes from that handle; is_existing_file
 * builds on it. without_trailing_separators works on the text alone.
 */
#include "base/file_info.hpp"

#include <windows.h>

#include "base/handles.hpp"

namespace veln {

IoResult<std::uint32_t> followed_attributes(const Path& path) {
    // Opening follows links; every sharing mode, so nobody is disturbed.
    UniqueFile file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    // FILE_FLAG_BACKUP_SEMANTICS is what lets a folder be opened here; a missing path fails with
    // the system's code.
    if (!file) return std::unexpected(IoError::last_os());
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file.get(), &info)) return std::unexpected(IoError::last_os());
    return static_cast<std::uint32_t>(info.dwFileAttributes);
}

Path without_trailing_separators(const Path& path) {
    std::wstring text = path.native();
    // A separator right after a colon stays, and at least one character always remains: "C:\dir\\"
    // becomes "C:\dir", "C:\" is kept, "\\" becomes "\".
    while (text.size() > 1 && (text.back() == L'\\' || text.back() == L'/') && text[text.size() - 2] != L':')
        text.pop_back();
    return Path(std::move(text));
}

bool is_existing_file(const Path& path) {
    const auto attributes = followed_attributes(path);
    // Any failure to open or query counts as not existing.
    return attributes && !(*attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace veln
