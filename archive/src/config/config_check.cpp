// The checks that follow the reading of config.toml: a configuration the stub
// cannot install is refused at start-up, before anything changes.
#include <algorithm>
#include <set>

#include "base/unicode.hpp"
#include "base/utf.hpp"
#include "base/winpath.hpp"
#include "config/config.hpp"
#include "config/expand.hpp"

namespace veln {

namespace {

// Sample folders that prove the templates.
constexpr std::string_view sample_localappdata = "C:\\Users\\x\\AppData\\Local";
constexpr std::string_view sample_programfiles = "C:\\Program Files";
// Expanded for {target} when hook words and firewall programs are checked, so a template that
// begins with {target} comes out absolute.
constexpr std::string_view sample_target = "C:\\x";
// Expanded for {payload} when before-install hooks are checked.
constexpr std::string_view sample_payload = "C:\\p";

// Converts to the error side of any std::expected whose error is a string, so each check and
// Sign::expand can return it directly.
std::unexpected<std::string> refuse(std::string message) { return std::unexpected(std::move(message)); }

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A drive letter, a colon and a separator; or two separators, as a UNC,
// device or verbatim path begins.
bool is_windows_absolute(std::string_view path) {
    // C:\x passes; C:x, which is relative to a drive's current folder, and \x, which is rooted on
    // the current drive, do not.
    if (path.size() >= 3 && is_ascii_letter(path[0]) && path[1] == ':' && is_separator(path[2])) return true;
    return path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]);
}

// Only a to z change, so bytes of multi-byte UTF-8 characters pass through untouched.
std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The controls a Windows file name cannot hold; DEL and U+0080 to U+009F it takes.
bool is_control(char32_t cp) { return cp < 0x20; }

// The product names the install folder and the uninstaller's file. Besides
// the characters Windows refuses: controls below U+0020, names of dots and
// blanks only (Windows drops trailing dots and blanks, so "..." names the
// folder above) and device names.
RunResult check_product(const std::string& product) {
    // Refused in turn: a name made only of dots and blanks (the empty name included, since
    // find_first_not_of finds nothing), any reserved character, any code point below U+0020, and
    // any name is_device_name reports.
    if (product.find_first_not_of(". ") == std::string::npos ||
        product.find_first_of("\\/*:?\"<>|") != std::string::npos ||
        std::ranges::any_of(code_points(product), is_control) || is_device_name(product))
        return refuse("product must be a name usable as a file name, got " + quoted(product));
    return {};
}

RunResult check_target(const Config& config) {
    // Scope conflicts are reported before expansion, so their message names the fix rather than a
    // path.
    if (config.scope == Scope::Machine && contains(config.target, "{localappdata}"))
        return refuse(
            "target: {localappdata} is one user's folder, but scope = \"machine\" installs for all users; "
            "use {programfiles}");
    if (config.scope == Scope::User && contains(config.target, "{programfiles}"))
        return refuse(
            "target: {programfiles} needs administrator rights, but scope = \"user\" installs without "
            "them; use {localappdata}, or scope = \"machine\"");
    // Expanding with the sample folders proves the placeholders; e.g.
    // {localappdata}\Programs\{product} with product App gives
    // C:\Users\x\AppData\Local\Programs\App.
    const auto dir = Config::target_dir(config, sample_localappdata, sample_programfiles);
    if (!dir) return refuse(dir.error());
    // A template such as apps\{product} expands to a relative path and is refused here.
    if (!is_windows_absolute(path_text(*dir)))
        return refuse("target must be an absolute path or start with {localappdata} or {programfiles}, got " +
                      quoted(config.target));
    return {};
}

// The text after the last "." of the last component; none when the
// component has no "." or only a leading one.
bool has_ico_extension(std::string_view path) {
    const auto parts = windows_components(path);
    // A last component of any kind other than normal carries no file name, so it cannot end in
    // .ico.
    if (parts.empty() || parts.back().kind != PathComponent::Kind::normal) return false;
    const std::string_view name = parts.back().text;
    const std::size_t dot = name.rfind('.');
    // dot == 0 refuses a name such as .ico whose only dot leads; app.ICO passes because the
    // comparison ignores ASCII case.
    if (dot == std::string_view::npos || dot == 0) return false;
    return equal_ignoring_ascii_case(name.substr(dot + 1), "ico");
}

RunResult check_window(const Window& window) {
    // Both are u32, so only zero needs refusing here.
    if (window.width == 0 || window.height == 0) return refuse("window width and height must be above 0");
    // Both buttons default to true, so only an explicit false is caught; with frame = false that
    // setting would have no native title bar to act on.
    if (!window.frame && (!window.minimize || !window.close))
        return refuse(
            "window: minimize and close set the native title bar's buttons, but frame = false has none; "
            "leave them out and draw the buttons you want in the theme");
    return {};
}

RunResult check_sign(const Sign& sign) {
    if (sign.command.empty()) return refuse("sign: command must not be empty");
    // Expanding with a dummy file name surfaces any template fault in command or args before the
    // {file} rule is checked.
    if (auto expanded = sign.expand("x"); !expanded) return refuse(expanded.error());
    // At least one of command and args must hold {file}; otherwise the installer to sign is never
    // passed to the command.
    if (!contains(sign.command, "{file}") &&
        std::none_of(sign.args.begin(), sign.args.end(), [](const std::string& a) { return contains(a, "{file}"); }))
        return refuse("sign: {file} (the installer to sign) must appear in command or args");
    return {};
}

RunResult check_registry_values(const Config& config) {
    for (const RegistryValue& value : config.remove_registry_value) {
        // Upper-casing makes the prefix test ignore case, so hkcu\Software\App passes like
        // HKCU\Software\App.
        const std::string key = ascii_upper(value.key);
        // A machine install may remove values under either hive; a user install, tested next, only
        // under HKCU.
        if (config.scope == Scope::Machine && !key.starts_with("HKCU\\") && !key.starts_with("HKLM\\"))
            return refuse("remove_registry_value key must be under HKCU\\ or HKLM\\, got " + quoted(value.key));
        if (config.scope == Scope::User && !key.starts_with("HKCU\\"))
            return refuse("remove_registry_value key must be under HKCU\\ for a per-user install, got " +
                          quoted(value.key));
    }
    return {};
}

// The tests of one rule after its name; the caller wraps the message.
RunResult check_rule(const FirewallRule& rule) {
    // Ports arrive as u32, so 0 and anything above 65535 are refused here rather than by the
    // reader.
    for (const std::uint32_t port : rule.ports)
        if (port < 1 || port > 65535) return refuse("ports must be 1 to 65535, got " + std::to_string(port));
    // Either ports or a program alone is enough; a rule with neither is refused.
    if (rule.ports.empty() && !rule.program) return refuse("give ports, program or both");
    if (rule.profiles.empty()) return refuse("profiles must name at least one of domain, private and public");
    if (rule.program) {
        // Only {target} is defined, so a program inside the install folder is written as
        // {target}\app.exe and expands to an absolute path.
        const auto program = expand(*rule.program, {{"target", sample_target}});
        if (!program) return refuse(program.error());
        if (!is_windows_absolute(*program))
            return refuse("program must be an absolute path or start with {target}, got " + quoted(*rule.program));
    }
    return {};
}

}  // namespace

// Program first, then args in order; check_runs expands and checks every word of this list.
std::vector<std::string> Run::words() const {
    std::vector<std::string> out;
    out.reserve(1 + args.size());
    out.push_back(program);
    out.insert(out.end(), args.begin(), args.end());
    return out;
}

std::optional<std::string_view> payload_file_of(std::string_view word) {
    constexpr std::string_view placeholder = "{payload}";
    const auto at = word.find(placeholder);
    if (at == std::string_view::npos) return std::nullopt;
    // Only the first {payload} counts; e.g. {payload}\tools\setup.cmd leaves rest as
    // \tools\setup.cmd and returns tools\setup.cmd.
    const std::string_view rest = word.substr(at + placeholder.size());
    // A separator that is not a single byte leaves no path behind it.
    if (rest.empty() || static_cast<unsigned char>(rest.front()) >= 0x80) return std::string_view{};
    return rest.substr(1);
}

std::expected<Sign::Expanded, std::string> Sign::expand(std::string_view file) const {
    // Only {file} is defined while signing.
    const Variable variables[] = {{"file", file}};
    Expanded out;
    out.args.reserve(args.size());
    // Args are expanded before the command, so a fault in an argument is reported first; each
    // message gains the prefix sign: .
    for (const std::string& arg : args) {
        auto expanded = veln::expand(arg, variables);
        if (!expanded) return refuse("sign: " + expanded.error());
        out.args.push_back(std::move(*expanded));
    }
    auto expanded = veln::expand(command, variables);
    if (!expanded) return refuse("sign: " + expanded.error());
    out.command = std::move(*expanded);
    return out;
}

std::expected<Path, std::string> Config::target_dir(const Config& config, std::string_view localappdata,
                                                    std::string_view programfiles) {
    // {product} comes from the config and the two base folders from the caller, so one template
    // serves both the start-up check and the real install.
    const auto dir = expand(
        config.target, {{"localappdata", localappdata}, {"programfiles", programfiles}, {"product", config.product}});
    if (!dir) return refuse("target: " + dir.error());
    return path_from_utf8(*dir);
}

RunResult check_version(std::string_view version) {
    // Every dot-separated piece must be a non-empty run of ASCII digits: 1.20 passes as 1 and 20;
    // 1..2, .1, 1. and the empty string are refused.
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = version.find('.', start);
        // At the last piece dot is npos, and substr clamps the overlong count to the end of the
        // text.
        const std::string_view piece = version.substr(start, dot - start);
        if (piece.empty() || !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return refuse("version must be dotted numbers like 1.2.3, got " + quoted(version));
        if (dot == std::string_view::npos) return {};
        start = dot + 1;
    }
}

bool is_payload_relative(std::string_view path) {
    // An empty path has no components and is refused; any component of another kind than normal
    // refuses the whole path.
    const auto parts = windows_components(path);
    return !parts.empty() && std::all_of(parts.begin(), parts.end(),
                                         [](const PathComponent& p) { return p.kind == PathComponent::Kind::normal; });
}

RunResult check_runs(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        const Variable variables[] = {{"target", sample_target}, {"payload", sample_payload}};
        // Before-install hooks get both variables; other hooks get only the first, so {payload} is
        // not among the variables their words may use.
        const std::span<const Variable> in_scope(variables, run.at == RunAt::BeforeInstall ? 2 : 1);
        for (const std::string& word : run.words()) {
            // Expansion runs first, so a placeholder fault in a word comes before the payload-path
            // rule below.
            if (auto expanded = expand(word, in_scope); !expanded) return refuse("run: " + expanded.error());
            const std::size_t at = word.find("{payload}");
            if (at == std::string::npos) continue;
            // Nine is the length of {payload}; after it must come a separator and a
            // payload-relative path, so {payload}\tools\setup.cmd passes while {payload} alone or
            // {payload}x does not.
            const std::string_view after = std::string_view(word).substr(at + 9);
            if (after.empty() || !is_separator(after[0]) || !is_payload_relative(after.substr(1)))
                return refuse(
                    "run: {payload} must start a path to a file in the payload, like "
                    "{payload}\\tools\\setup.cmd, got " +
                    quoted(word));
        }
        // Tested after the words, so a word fault in the same hook is reported first.
        if (run.program.empty()) return refuse("run: program must not be empty");
    }
    return {};
}

RunResult check_firewall(const Config& config) {
    // Any rule under user scope is refused before the rules themselves are looked at.
    if (config.scope == Scope::User && !config.firewall.empty())
        return refuse(
            "firewall: adding a Windows Firewall rule needs administrator rights, but scope = \"user\" "
            "installs without them; use scope = \"machine\"");
    // Holds lowercased names, so duplicates that differ only in case are refused.
    std::set<std::string> seen;
    for (const FirewallRule& rule : config.firewall) {
        const std::string trimmed = trim_white_space(rule.name);
        // Emptiness and the reserved word all are judged on the trimmed name, so a blank name and
        // " ALL " are refused; a double quote anywhere is refused too.
        if (trimmed.empty() || equal_ignoring_ascii_case(trimmed, "all") || contains(rule.name, "\""))
            return refuse("firewall name must not be empty or \"all\", nor hold '\"', got " + quoted(rule.name));
        // Per-rule faults are prefixed with the quoted rule name so the editor can find the rule.
        if (auto checked = check_rule(rule); !checked)
            return refuse("firewall " + quoted(rule.name) + ": " + checked.error());
        // Names are compared untrimmed, so App and app clash while App and "App " do not.
        if (!seen.insert(to_lower(rule.name)).second)
            return refuse("firewall names must differ, but " + quoted(rule.name) + " repeats one");
    }
    return {};
}

std::expected<Config, std::string> Config::parse(std::string_view text) {
    auto read = read_config(text);
    // Reader failures pass through unchanged, already carrying their line.
    if (!read) return read;
    Config& config = *read;
    // An empty target, whether left out or written as "", gets the scope's default before
    // checking, so check_target always sees a template.
    if (config.target.empty())
        config.target =
            config.scope == Scope::Machine ? "{programfiles}\\{product}" : "{localappdata}\\Programs\\{product}";

    // Checks run in this fixed order and stop at the first fault, so the message is the earliest
    // rule broken; sign is checked only when present.
    const auto first_failure = [&]() -> RunResult {
        if (auto c = check_product(config.product); !c) return c;
        if (auto c = check_version(config.version); !c) return c;
        if (auto c = check_target(config); !c) return c;
        if (!is_payload_relative(path_text(config.main_exe)))
            return refuse("main_exe must be a relative path inside the payload, got " + quoted(config.main_exe));
        if (config.icon && !has_ico_extension(path_text(*config.icon)))
            return refuse("icon must be a .ico file, got " + quoted(*config.icon));
        if (auto c = check_window(config.window); !c) return c;
        if (auto c = check_runs(config.run); !c) return c;
        if (config.sign) {
            if (auto c = check_sign(*config.sign); !c) return c;
        }
        if (auto c = check_registry_values(config); !c) return c;
        return check_firewall(config);
    };
    if (auto checked = first_failure(); !checked) return std::unexpected(std::move(checked.error()));
    // On success the read config is returned with any default target filled in.
    return read;
}

}  // namespace veln
