/*
 * Reads and writes values under HKCU or HKLM through the wide Win32 registry calls, converting
 * names and text from UTF-8. Besides single strings and DWORDs, it reads the product's uninstall
 * entry. read_key_values snapshots a key's values, and put_back_key_values later restores exactly
 * that snapshot: it deletes values added since and rewrites the kept ones with their stored type
 * and bytes. Each call opens what it needs and keeps no handle.
 */
#include "registration/registry.hpp"

#include <windows.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "base/handles.hpp"
#include "base/utf.hpp"

namespace veln {

namespace {

HKEY root(Hive hive) { return hive == Hive::current_user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

IoError status_error(LSTATUS status) { return IoError::os(static_cast<std::int32_t>(status)); }

// Every value of an open key, read completely before any of them changes.
IoResult<std::vector<KeyValues::Value>> values_of(HKEY key) {
    std::vector<KeyValues::Value> values;
    std::wstring name(256, L'\0');
    std::string bytes(256, '\0');
    // The index advances only after a value is stored; on ERROR_MORE_DATA the same index is
    // retried with larger buffers. Both sizes are reset on each pass because the call overwrites
    // them.
    for (DWORD index = 0;;) {
        auto name_size = static_cast<DWORD>(name.size());
        auto data_size = static_cast<DWORD>(bytes.size());
        DWORD type = 0;
        const LSTATUS status = RegEnumValueW(key, index, name.data(), &name_size, nullptr, &type,
                                             reinterpret_cast<BYTE*>(bytes.data()), &data_size);
        if (status == ERROR_NO_MORE_ITEMS) return values;
        if (status == ERROR_MORE_DATA) {
            // Value names are at most 16,383 characters; data grows to what it needs.
            name.resize(16384);
            // data_size now holds the bytes the value needs, so the buffer grows to exactly that;
            // when only the name was too long, the data buffer stays as it is.
            if (data_size > bytes.size()) bytes.resize(data_size);
            continue;
        }
        if (status != ERROR_SUCCESS) return std::unexpected(status_error(status));
        values.push_back({name.substr(0, name_size), type, bytes.substr(0, data_size)});
        ++index;
    }
}

}  // namespace

Hive hive_for(Scope scope) { return scope == Scope::User ? Hive::current_user : Hive::local_machine; }

std::optional<std::pair<Hive, std::string_view>> split_key_path(std::string_view key_path) {
    // Fewer than five bytes cannot hold a root and its backslash, e.g. "HKCU" alone is refused,
    // while "hkcu\" gives an empty subkey.
    if (key_path.size() < 5) return std::nullopt;
    std::string head(key_path.substr(0, 5));
    for (char& c : head)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // A non-ASCII byte among the first five never matches, so a character cut
    // in half there is refused as well.
    if (head == "HKCU\\") return std::pair{Hive::current_user, key_path.substr(5)};
    if (head == "HKLM\\") return std::pair{Hive::local_machine, key_path.substr(5)};
    return std::nullopt;
}

std::optional<std::string> read_registry_string(Hive hive, std::string_view subkey, std::string_view name) {
    const std::wstring key = widen(subkey);
    const std::wstring value = widen(name);
    DWORD size = 0;
    if (RegGetValueW(root(hive), key.c_str(), value.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    // size is in bytes; (size + 1) / 2 rounds an odd count up to whole wide characters, e.g. 11
    // bytes give 6.
    std::wstring buffer((size + 1) / 2, L'\0');
    if (RegGetValueW(root(hive), key.c_str(), value.c_str(), RRF_RT_REG_SZ, nullptr, buffer.data(), &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    // The second call rewrites size with what it copied, which can differ if the value changed
    // between the two calls; the min keeps the resize within the buffer.
    buffer.resize(std::min<std::size_t>(size / 2, buffer.size()));
    while (!buffer.empty() && buffer.back() == L'\0') buffer.pop_back();
    if (buffer.empty()) return std::nullopt;
    return utf8_lossy(buffer);
}

IoResult<void> write_registry_value(Hive hive, std::string_view subkey, std::string_view name, const RegData& data) {
    const std::wstring key = widen(subkey);
    const std::wstring value_name = widen(name);
    LSTATUS status = ERROR_SUCCESS;
    if (const auto* text = std::get_if<RegData::String>(&data.value)) {
        const std::wstring wide = widen(text->text);
        // The byte count includes the terminating NUL, e.g. "ab" is 3 wide characters, or 6 bytes.
        const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
        if (bytes > std::numeric_limits<DWORD>::max())
            return io_fail(ErrorKind::other, "registry value " + std::string(name) + " is too long");
        status = RegSetKeyValueW(root(hive), key.c_str(), value_name.c_str(), REG_SZ, wide.c_str(),
                                 static_cast<DWORD>(bytes));
    } else {
        const DWORD number = std::get<RegData::Dword>(data.value).value;
        status = RegSetKeyValueW(root(hive), key.c_str(), value_name.c_str(), REG_DWORD, &number, sizeof number);
    }
    if (status != ERROR_SUCCESS) return std::unexpected(status_error(status));
    return {};
}

IoResult<void> set_registry_string(std::string_view key_path, std::string_view name, std::string_view text) {
    const auto split = split_key_path(key_path);
    if (!split) return io_fail(ErrorKind::other, std::string(key_path) + " is not an HKCU or HKLM key");
    return write_registry_value(split->first, split->second, name, RegData{RegData::String{std::string(text)}});
}

void delete_registry_value(std::string_view key_path, std::string_view name) {
    const auto split = split_key_path(key_path);
    if (!split) return;
    const std::wstring key = widen(split->second);
    const std::wstring value = widen(name);
    RegDeleteKeyValueW(root(split->first), key.c_str(), value.c_str());
}

std::string uninstall_key(const Config& config) {
    return "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + config.product;
}

ExistingInstall read_install(const Config& config) {
    const Hive hive = hive_for(config.scope);
    const std::string key = uninstall_key(config);
    ExistingInstall found;
    // Each value is read on its own, so a missing InstallLocation still leaves the version, and an
    // empty string counts as missing.
    if (auto location = read_registry_string(hive, key, "InstallLocation")) found.location = path_from_utf8(*location);
    found.version = read_registry_string(hive, key, "DisplayVersion");
    return found;
}

void delete_uninstall_entry(const Config& config) {
    const std::wstring key = widen(uninstall_key(config));
    RegDeleteTreeW(root(hive_for(config.scope)), key.c_str());
}

IoResult<KeyValues> read_key_values(Hive hive, std::string_view subkey) {
    HKEY raw = nullptr;
    const LSTATUS status = RegOpenKeyExW(root(hive), widen(subkey).c_str(), 0, KEY_QUERY_VALUE, &raw);
    // A missing key is no error: it yields exists = false with no values, which
    // put_back_key_values later turns into deleting the key.
    if (status == ERROR_FILE_NOT_FOUND) return KeyValues{};
    if (status != ERROR_SUCCESS) return std::unexpected(status_error(status));
    const UniqueKey key(raw);
    auto values = values_of(key.get());
    if (!values) return std::unexpected(values.error());
    return KeyValues{true, std::move(*values)};
}

IoResult<void> put_back_key_values(Hive hive, std::string_view subkey, const KeyValues& kept) {
    const std::wstring path = widen(subkey);
    if (!kept.exists) {
        const LSTATUS status = RegDeleteTreeW(root(hive), path.c_str());
        // Deleting a key that is already gone succeeds, which makes a repeated put-back harmless.
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return std::unexpected(status_error(status));
        return {};
    }
    HKEY raw = nullptr;
    // Creating rather than just opening brings back a key removed since the snapshot.
    LSTATUS status = RegCreateKeyExW(root(hive), path.c_str(), 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                                     &raw, nullptr);
    if (status != ERROR_SUCCESS) return std::unexpected(status_error(status));
    const UniqueKey key(raw);
    const auto current = values_of(key.get());
    if (!current) return std::unexpected(current.error());
    // Value names compare without letter case, as the registry compares them.
    const auto is_kept = [&](const std::wstring& name) {
        return std::ranges::any_of(kept.values, [&](const KeyValues::Value& value) {
            // A length of -1 compares both names up to their NUL, and TRUE ignores letter case.
            return CompareStringOrdinal(value.name.c_str(), -1, name.c_str(), -1, TRUE) == CSTR_EQUAL;
        });
    };
    // Values added since the snapshot are deleted first; a value that vanished meanwhile is not an
    // error.
    for (const auto& value : *current) {
        if (is_kept(value.name)) continue;
        status = RegDeleteValueW(key.get(), value.name.c_str());
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return std::unexpected(status_error(status));
    }
    // Every kept value is then rewritten with its original type and bytes, even one that never
    // changed.
    for (const auto& value : kept.values) {
        if (value.bytes.size() > std::numeric_limits<DWORD>::max())
            return io_fail(ErrorKind::invalid_input, "a kept registry value is too long");
        status =
            RegSetValueExW(key.get(), value.name.c_str(), 0, value.type,
                           reinterpret_cast<const BYTE*>(value.bytes.data()), static_cast<DWORD>(value.bytes.size()));
        if (status != ERROR_SUCCESS) return std::unexpected(status_error(status));
    }
    return {};
}

}  // namespace veln
