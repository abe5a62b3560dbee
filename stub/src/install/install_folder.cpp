/*
 * Classifies a would-be install folder and manages the per-process work folders beside it. The
 * uninstaller file alone marks an install; otherwise a folder listing decides between leftover and
 * foreign. work_folder appends the current process id to a prefix, and remove_dead_work_folders
 * parses that id back to delete folders whose process has ended.
 */
#include "install/install_folder.hpp"

#include <windows.h>

#include <optional>
#include <string>

#include "base/folder_listing.hpp"
#include "base/handles.hpp"
#include "base/remove_tree.hpp"
#include "base/utf.hpp"
#include "install/run_marks.hpp"

namespace veln {

namespace {

// The comparison is ordinal and ignores case, so a log whose name differs only in letter case
// still matches.
bool is_install_log(const Path& name) {
    return CompareStringOrdinal(name.c_str(), -1, install_log_name.wide().data(), -1, TRUE) == CSTR_EQUAL;
}

// The process id at the end of a work folder's name: decimal digits only.
std::optional<DWORD> process_id(std::wstring_view digits) {
    // Ten digits is the most a 32-bit id takes, so the 64-bit sum cannot overflow; "4294967296"
    // passes here but fails the range check.
    if (digits.empty() || digits.size() > 10) return std::nullopt;
    std::uint64_t id = 0;
    for (const wchar_t c : digits) {
        if (c < L'0' || c > L'9') return std::nullopt;
        id = id * 10 + static_cast<std::uint64_t>(c - L'0');
    }
    if (id > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<DWORD>(id);
}

// A process that cannot be opened for another reason than its absence
// (access denied) still runs.
bool process_runs(DWORD id) {
    // SYNCHRONIZE is all the zero-timeout wait needs; only ERROR_INVALID_PARAMETER, given for an
    // id with no process, counts as gone.
    const UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, id));
    if (!process) return GetLastError() != ERROR_INVALID_PARAMETER;
    return WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

}  // namespace

Path uninstaller_name(std::string_view product) { return path_from_utf8(uninstaller_file_name(product)); }

// Any path that exists there, file or folder, counts.
bool holds_install(const Path& folder, std::string_view product) {
    return GetFileAttributesW((folder / uninstaller_name(product)).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool holds_mark(const Path& folder, std::wstring_view mark) {
    return GetFileAttributesW((folder / mark).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool is_unfinished(const Path& folder) {
    return holds_mark(folder, install_unfinished_mark) || holds_mark(folder, uninstall_unfinished_mark);
}

// The checks run in order: a missing path is absent, a file is foreign, the uninstaller makes it
// installed, then the contents decide.
IoResult<FolderState> folder_state(const Path& target, std::string_view product) {
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return FolderState::absent;
        return std::unexpected(IoError::os(static_cast<std::int32_t>(code)));
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return FolderState::foreign;
    if (holds_install(target, product)) return FolderState::installed;
    // Whatever an uninstall of the product could not delete is the product's
    // own; another product's remains are not.
    if (holds_own_mark(target, uninstall_unfinished_mark, product)) return FolderState::leftover;
    const auto entries = list_folder(target.native());
    if (!entries) return std::unexpected(entries.error());
    // Only plain install-log files may remain: an empty folder or one holding just the log is
    // leftover, and any other entry makes it foreign.
    for (const FolderEntry& entry : *entries) {
        if (!is_install_log(Path(entry.path).filename()) || (entry.attributes & FILE_ATTRIBUTE_DIRECTORY))
            return FolderState::foreign;
    }
    return FolderState::leftover;
}

// The same process id always yields the same name, so callers clear a stale folder first.
Path work_folder(const Path& parent, std::wstring_view prefix) {
    return parent / (std::wstring(prefix) + std::to_wstring(GetCurrentProcessId()));
}

// A listing failure or a failed removal is ignored; folders of this process or of a running one
// are kept.
void remove_dead_work_folders(const Path& parent) {
    const auto entries = list_folder(parent.native());
    if (!entries) return;
    for (const FolderEntry& entry : *entries) {
        if (!(entry.attributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        const std::wstring name = Path(entry.path).filename().native();
        for (const std::wstring_view prefix : {staging_prefix, before_install_prefix, removal_prefix}) {
            if (!name.starts_with(prefix)) continue;
            const auto id = process_id(std::wstring_view(name).substr(prefix.size()));
            if (id && *id != GetCurrentProcessId() && !process_runs(*id)) (void)remove_tree(entry.path);
        }
    }
}

}  // namespace veln
