// The folders Windows names: the known folders, the system and Windows
// folders and the temporary folder.
#pragma once

#include <windows.h>

#include <cstdint>
#include <expected>
#include <string>

#include "base/io_error.hpp"
#include "base/path.hpp"

namespace veln {

// The shape of SHGetKnownFolderPath, so that tests can stand in for it.
using KnownFolderLookup = HRESULT(WINAPI*)(const GUID& id, DWORD flags, HANDLE token, PWSTR* path);

// The folder's path for the current user, or the message for the user.
std::expected<std::string, std::string> known_folder(const GUID& id, KnownFolderLookup lookup = nullptr);

// "Setup could not find a system folder (error 0x........)."
std::string known_folder_message(std::int32_t hresult);

// The Windows system folder (System32) and the Windows folder.
IoResult<Path> system_folder();
IoResult<Path> windows_folder();

// The user's temporary folder as Windows reports it (with its trailing
// backslash).
IoResult<Path> temp_folder();

}  // namespace veln
