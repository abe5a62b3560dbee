// The configuration of one payload, read from its config.toml and validated
// once at start-up; a plain value afterwards.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/path.hpp"
#include "base/run_result.hpp"

namespace veln {

// Who an install is for.
enum class Scope : std::uint8_t { User, Machine };
// The moment at which a hook runs.
enum class RunAt : std::uint8_t { BeforeInstall, AfterInstall, BeforeUninstall };
enum class Protocol : std::uint8_t { Tcp, Udp };
enum class Profile : std::uint8_t { Domain, Private, Public };

// The spellings of config.toml: "user", "after-install", "tcp", "public" ...
std::string_view to_text(Scope scope);
std::string_view to_text(RunAt at);
std::string_view to_text(Protocol protocol);
std::string_view to_text(Profile profile);

struct Window {
    std::uint32_t width = 720;
    std::uint32_t height = 460;
    bool frame = true;
    bool minimize = true;
    bool close = true;
    bool operator==(const Window&) const = default;
};

struct Shortcuts {
    bool start_menu = true;
    bool desktop = false;
    bool operator==(const Shortcuts&) const = default;
};

// One hook.
struct Run {
    std::string program;
    std::vector<std::string> args;
    RunAt at = RunAt::BeforeInstall;
    bool fail_on_nonzero = true;
    bool talk = false;

    // The program followed by its arguments.
    std::vector<std::string> words() const;
    bool operator==(const Run&) const = default;
};

// The payload file that a word of a before-install hook names, relative to
// the product folder: the text after its first "{payload}" less the separator
// that validation requires there (empty when that is not a single byte);
// none without "{payload}". The installer extracts it for the hook, and the
// packer makes sure the product folder holds it.
std::optional<std::string_view> payload_file_of(std::string_view word);

// A registry value an uninstall deletes.
struct RegistryValue {
    std::string key;
    std::string name;
    bool operator==(const RegistryValue&) const = default;
};

struct FirewallRule {
    std::string name;
    std::vector<std::uint32_t> ports;
    Protocol protocol = Protocol::Tcp;
    std::vector<Profile> profiles;
    std::optional<std::string> program;
    bool operator==(const FirewallRule&) const = default;
};

// The build step's signing command; {file} names the installer to sign.
struct Sign {
    std::string command;
    std::vector<std::string> args;

    struct Expanded {
        std::string command;
        std::vector<std::string> args;
    };
    // Expands {file} in every argument, then in the command.
    std::expected<Expanded, std::string> expand(std::string_view file) const;
    bool operator==(const Sign&) const = default;
};

struct Config {
    std::string product;
    std::string version;
    std::string publisher;
    std::optional<Path> icon;
    Scope scope = Scope::User;
    // The install folder as a template; after parse never empty.
    std::string target;
    Path main_exe;
    Path payload;
    std::optional<Path> theme;
    bool close_running = true;
    bool launch_at_finish = true;
    bool webview2_bootstrapper = false;
    Window window;
    Shortcuts shortcuts;
    std::vector<Run> run;
    std::vector<RegistryValue> remove_registry_value;
    std::vector<FirewallRule> firewall;
    std::optional<Sign> sign;

    // Reads and validates the text of config.toml; the message is the first
    // fault found, for the person who edits the file.
    static std::expected<Config, std::string> parse(std::string_view text);

    // The install folder: `target` with {localappdata}, {programfiles} and
    // {product} filled in.
    static std::expected<Path, std::string> target_dir(const Config& config, std::string_view localappdata,
                                                       std::string_view programfiles);

    bool operator==(const Config&) const = default;
};

// The reading step of Config::parse alone: TOML to records, defaults
// applied, nothing validated.
std::expected<Config, std::string> read_config(std::string_view text);

// The named checks of Config::parse, each giving nothing or its message.
RunResult check_version(std::string_view version);
RunResult check_runs(const std::vector<Run>& runs);
RunResult check_firewall(const Config& config);

// A relative path inside the payload: at least one component, every one
// normal by the Windows rules.
bool is_payload_relative(std::string_view path);

}  // namespace veln
