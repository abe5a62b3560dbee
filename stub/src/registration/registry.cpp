#include "registration/registry.hpp"

#include <windows.h>

#include <limits>
#include <vector>

#include "base/utf.hpp"

namespace veln {

namespace {

HKEY root(Hive hive) { return hive == Hive::current_user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

IoError status_error(LSTATUS status) { return IoError::os(static_cast<std::int32_t>(status)); }

}  // namespace

Hive hive_for(Scope scope) { return scope == Scope::User ? Hive::current_user : Hive::local_machine; }

std::optional<std::pair<Hive, std::string_view>> split_key_path(std::string_view key_path) {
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
    std::wstring buffer((size + 1) / 2, L'\0');
    if (RegGetValueW(root(hive), key.c_str(), value.c_str(), RRF_RT_REG_SZ, nullptr, buffer.data(), &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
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
    if (auto location = read_registry_string(hive, key, "InstallLocation")) found.location = path_from_utf8(*location);
    found.version = read_registry_string(hive, key, "DisplayVersion");
    return found;
}

void delete_uninstall_entry(const Config& config) {
    const std::wstring key = widen(uninstall_key(config));
    RegDeleteTreeW(root(hive_for(config.scope)), key.c_str());
}

}  // namespace veln
