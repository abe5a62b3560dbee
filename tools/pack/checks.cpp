#include "checks.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "archive/archive.hpp"
#include "archive/root_names.hpp"
#include "base/unicode.hpp"
#include "base/utf.hpp"
#include "config/expand.hpp"

namespace veln::pack {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view theme_prefix = "theme/";

// "run #2 (after-install)": a hook as config.toml lists it.
std::string hook_name(const std::vector<Run>& runs, const Run& run) {
    const auto number = static_cast<std::size_t>(&run - runs.data()) + 1;
    return "run #" + std::to_string(number) + " (" + std::string(to_text(run.at)) + ")";
}

// The path below the install folder that a hook program beginning with
// {target} names, when it names one.
std::optional<std::string_view> target_file_of(std::string_view program) {
    constexpr std::string_view placeholder = "{target}";
    if (!program.starts_with(placeholder)) return std::nullopt;
    const std::string_view rest = program.substr(placeholder.size());
    if (rest.empty() || (rest.front() != '\\' && rest.front() != '/') || !is_payload_relative(rest.substr(1)))
        return std::nullopt;
    return rest.substr(1);
}

// Whether the product folder holds the file at a relative path, as Windows
// finds a file: whatever the case of its letters.
bool holds_file_ignoring_case(const std::vector<Member>& payload, std::string_view relative) {
    const std::string key = windows_name_key(payload_member_name(relative));
    return std::ranges::any_of(payload, [&](const Member& m) { return windows_name_key(m.name) == key; });
}

}  // namespace

IoResult<void> check_theme(const std::vector<Member>& theme, const fs::path& folder) {
    const auto named = [&](auto&& same) {
        return std::ranges::find_if(theme, [&](const Member& m) { return same(m.name, theme_start_page); });
    };
    if (named(std::equal_to<std::string_view>{}) == theme.end()) {
        const auto near = named(equal_ignoring_ascii_case);
        if (near == theme.end())
            return io_fail(ErrorKind::not_found, path_text(folder) + " has no index.html, so it is no theme");
        return io_fail(ErrorKind::invalid_data, path_text(folder) + " has " +
                                                    escape_controls(near->name.substr(theme_prefix.size())) +
                                                    "; the start page must be named index.html");
    }
    for (const auto& m : theme) {
        if (m.size > theme_file_size_limit)
            return io_fail(ErrorKind::invalid_data,
                           path_text(m.source) + ": a theme file " + size_refusal(theme_file_size_limit, m.size));
    }
    return {};
}

// The stub refuses a payload name Windows cannot write as it stands, with
// this message. Windows also tells no letter case apart: of two names in one
// folder that differ in case only (files or folders), it would keep one, so
// both are named.
IoResult<void> check_payload_names(const std::vector<Member>& payload, std::string_view product) {
    // The exact folder and the component's key, to the member and the depth it was first seen at.
    std::map<std::pair<std::string, std::string>, std::pair<std::size_t, std::size_t>> seen;
    // The file or folder at `depth` of the member's path below the product folder.
    const auto path_at = [&](std::size_t member, std::size_t depth) {
        fs::path path = payload[member].source;
        const auto components = std::ranges::count(payload[member].name, '/');
        for (auto up = static_cast<std::size_t>(components); up > depth; --up) path = path.parent_path();
        return path;
    };
    for (std::size_t i = 0; i < payload.size(); ++i) {
        const std::string& name = payload[i].name;
        if (!payload_path(name))
            return io_fail(ErrorKind::invalid_data,
                           path_text(payload[i].source) + ": unsafe path: " + escape_controls(name));
        std::size_t start = name.find('/') + 1;
        for (std::size_t depth = 1; start != 0; ++depth) {
            const std::size_t end = name.find('/', start);
            const std::string_view folder = std::string_view(name).substr(0, start);
            const std::string_view component = std::string_view(name).substr(start, end - start);
            if (depth == 1) {
                if (const auto own = reserved_root_name(component, product))
                    return io_fail(ErrorKind::invalid_data, path_text(path_at(i, depth)) +
                                                                ": the installer keeps the name " + *own +
                                                                " in the install folder for itself; rename it");
            }
            const auto [at, added] = seen.try_emplace({std::string(folder), windows_name_key(component)}, i, depth);
            if (!added) {
                const auto& [first, first_depth] = at->second;
                const std::string& other = payload[first].name;
                if (other.compare(start, other.find('/', start) - start, component) != 0)
                    return io_fail(ErrorKind::invalid_data,
                                   path_text(path_at(first, first_depth)) + " and " + path_text(path_at(i, depth)) +
                                       " differ only in letter case, which Windows does not tell apart; rename one");
            }
            start = end + 1;
        }
    }
    return {};
}

bool holds_file(const std::vector<Member>& payload, std::string_view relative) {
    const std::string built = payload_member_name(relative);
    return std::ranges::any_of(payload, [&](const Member& m) { return names_payload_file(m.name, built); });
}

IoResult<std::vector<std::string>> check_hooks(const std::vector<Run>& runs, const std::vector<Member>& payload,
                                               const fs::path& product) {
    const std::string folder = path_text(product);
    std::vector<std::string> warnings;
    for (const Run& run : runs) {
        for (const std::string& word : run.words()) {
            const auto file = payload_file_of(word);
            if (!file || holds_file(payload, *file)) continue;
            return io_fail(ErrorKind::not_found, hook_name(runs, run) + ": " + quoted(word) + " names " +
                                                     escape_controls(*file) + ", which is not in " + folder);
        }
        const auto installed = target_file_of(run.program);
        if (installed && !holds_file_ignoring_case(payload, *installed))
            warnings.push_back(hook_name(runs, run) + ": program " + quoted(run.program) + " names " +
                               escape_controls(*installed) + ", which is not in " + folder +
                               "; the hook fails unless an earlier step puts it into the install folder");
    }
    return warnings;
}

}  // namespace veln::pack
