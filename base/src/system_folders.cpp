#include "base/system_folders.hpp"

#include <objbase.h>
#include <shlobj.h>

#include <cstdio>
#include <memory>
#include <string_view>

#include "base/utf.hpp"

namespace veln {

namespace {

// A folder from a query that gives the length with the terminator when the
// buffer is too small, the length without it once the folder fits, and 0 on
// failure.
template <class Query>
IoResult<Path> queried_folder(Query query, std::string_view name) {
    std::wstring buffer(query(nullptr, 0), L'\0');
    if (buffer.empty()) return std::unexpected(IoError::last_os());
    const auto length = query(buffer.data(), static_cast<UINT>(buffer.size()));
    if (length == 0) return std::unexpected(IoError::last_os());
    if (length >= buffer.size())
        return io_fail(ErrorKind::other, "the " + std::string(name) + " changed while it was read");
    buffer.resize(length);
    return Path(buffer);
}

}  // namespace

std::string known_folder_message(std::int32_t hresult) {
    char hex[16];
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
    if (!path) return std::unexpected(known_folder_message(E_FAIL));
    return utf8_lossy(path.get());
}

IoResult<Path> system_folder() { return queried_folder(GetSystemDirectoryW, "system folder"); }

IoResult<Path> windows_folder() { return queried_folder(GetWindowsDirectoryW, "Windows folder"); }

IoResult<Path> temp_folder() {
    return queried_folder([](LPWSTR buffer, UINT size) { return GetTempPathW(size, buffer); }, "temporary folder");
}

}  // namespace veln
