/*
 * Looks up Windows known folders through SHGetKnownFolderPath, or through a substitute lookup that
 * tests pass in, and returns the path as UTF-8. Any failure becomes one user-facing message that
 * carries the HRESULT in hex. default_target looks up local application data first, then program
 * files, stops at the first failure, and hands both paths to Config::target_dir. temp_folder calls
 * GetTempPathW twice: once for the size and once to fill the buffer.
 */
#include "registration/system_folders.hpp"

#include <objbase.h>
#include <shlobj.h>

#include <cstdio>
#include <memory>

#include "base/utf.hpp"

namespace veln {

std::string known_folder_message(std::int32_t hresult) {
    char hex[16];
    // Going through uint32 prints a failure code, which is negative as an int32, as eight hex
    // digits with no minus sign.
    std::snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(static_cast<std::uint32_t>(hresult)));
    return std::string("Setup could not find a system folder (error ") + hex + ").";
}

std::expected<std::string, std::string> known_folder(const GUID& id, KnownFolderLookup lookup) {
    if (lookup == nullptr) lookup = &SHGetKnownFolderPath;
    PWSTR raw = nullptr;
    const HRESULT result = lookup(id, 0, nullptr, &raw);
    // The memory is the caller's to free on failure as well.
    const std::unique_ptr<wchar_t, decltype(&CoTaskMemFree)> path(raw, &CoTaskMemFree);
    if (FAILED(result)) return std::unexpected(known_folder_message(static_cast<std::int32_t>(result)));
    // A success that still leaves the pointer null is reported with E_FAIL, so the caller always
    // gets either a path or a message.
    if (!path) return std::unexpected(known_folder_message(E_FAIL));
    return utf8_lossy(path.get());
}

std::expected<std::filesystem::path, std::string> default_target(const Config& config, KnownFolderLookup lookup) {
    const auto local = known_folder(FOLDERID_LocalAppData, lookup);
    if (!local) return std::unexpected(local.error());
    const auto programs = known_folder(FOLDERID_ProgramFiles, lookup);
    if (!programs) return std::unexpected(programs.error());
    return Config::target_dir(config, *local, *programs);
}

IoResult<std::filesystem::path> temp_folder() {
    // Called with size zero, GetTempPathW returns the length it needs, counting the terminating
    // null.
    std::wstring buffer(GetTempPathW(0, nullptr), L'\0');
    const DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return std::unexpected(IoError::last_os());
    // On success the second call returns the length without the null, which is below the buffer
    // size; a larger value is the size the folder now needs.
    if (length >= buffer.size()) return io_fail(ErrorKind::other, "the temporary folder changed while it was read");
    // Drops the terminating null that the buffer was sized for.
    buffer.resize(length);
    return std::filesystem::path(buffer);
}

}  // namespace veln
