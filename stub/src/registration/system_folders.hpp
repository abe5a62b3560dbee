// The known folders from which the default install folder is formed.
#pragma once

#include <windows.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "base/io_error.hpp"
#include "config/config.hpp"

namespace veln {

// The shape of SHGetKnownFolderPath, so that tests can stand in for it.
using KnownFolderLookup = HRESULT(WINAPI*)(const GUID& id, DWORD flags, HANDLE token, PWSTR* path);

// The folder's path for the current user, or the message for the user.
std::expected<std::string, std::string> known_folder(const GUID& id, KnownFolderLookup lookup = nullptr);

// "Setup could not find a system folder (error 0x........)."
std::string known_folder_message(std::int32_t hresult);

// Config::target_dir filled with the local application data and program
// files folders (both looked up whatever the scope).
std::expected<std::filesystem::path, std::string> default_target(const Config& config,
                                                                 KnownFolderLookup lookup = nullptr);

// The user's temporary folder as Windows reports it (with its trailing
// backslash).
IoResult<std::filesystem::path> temp_folder();

}  // namespace veln
