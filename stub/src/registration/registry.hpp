// The registry: configured key paths, single values, and the product's
// uninstall entry. Every call opens what it needs and keeps no handle.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/io_error.hpp"
#include "base/path.hpp"
#include "config/config.hpp"

namespace veln {

enum class Hive : std::uint8_t { current_user, local_machine };

// User installs live under HKEY_CURRENT_USER, machine installs under
// HKEY_LOCAL_MACHINE.
Hive hive_for(Scope scope);

// "HKCU\..." or "HKLM\..." (the root's letters in any ASCII case) split into
// the hive and the subkey after the backslash, which may be empty.
std::optional<std::pair<Hive, std::string_view>> split_key_path(std::string_view key_path);

struct RegData {
    struct String {
        std::string text;
    };
    struct Dword {
        std::uint32_t value;
    };
    std::variant<String, Dword> value;
};

// A REG_SZ value; none when it is missing, of another type, unreadable or
// empty. Trailing NULs are not part of the text.
std::optional<std::string> read_registry_string(Hive hive, std::string_view subkey, std::string_view name);

// Creates the subkey chain as needed and sets the value.
IoResult<void> write_registry_value(Hive hive, std::string_view subkey, std::string_view name, const RegData& data);

IoResult<void> set_registry_string(std::string_view key_path, std::string_view name, std::string_view text);

// Deletes the value when it is there; nothing is reported.
void delete_registry_value(std::string_view key_path, std::string_view name);

// The subkey of the product's uninstall entry.
std::string uninstall_key(const Config& config);

struct ExistingInstall {
    std::optional<Path> location;
    std::optional<std::string> version;
};

// InstallLocation and DisplayVersion of the product's uninstall entry.
ExistingInstall read_install(const Config& config);

// Removes the uninstall entry with all it holds; nothing is reported.
void delete_uninstall_entry(const Config& config);

// A key's values as the registry stores them, to be put back later.
struct KeyValues {
    struct Value {
        std::wstring name;
        std::uint32_t type = 0;
        std::string bytes;
        bool operator==(const Value&) const = default;
    };
    bool exists = false;  // false: there was no key
    std::vector<Value> values;
    bool operator==(const KeyValues&) const = default;
};

// Every value of the key; an error only when a key that is there cannot be read.
IoResult<KeyValues> read_key_values(Hive hive, std::string_view subkey);

// Makes the key hold exactly the kept values again, or removes it with all
// it holds when it was not there. Doing it again does no harm.
IoResult<void> put_back_key_values(Hive hive, std::string_view subkey, const KeyValues& kept);

}  // namespace veln
