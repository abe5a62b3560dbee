#include "pack.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "archive/archive.hpp"
#include "archive/payload.hpp"
#include "archive/zip_writer.hpp"
#include "base/file.hpp"
#include "base/unicode.hpp"
#include "base/utf.hpp"
#include "config/config.hpp"
#include "config/expand.hpp"
#include "run_command.hpp"
#include "stub_image.hpp"

namespace veln::pack {

namespace fs = std::filesystem;

namespace {

struct Member {
    std::string name;
    fs::path source;
};

IoError fs_error(const std::error_code& ec, const fs::path& path) {
    return IoError::make(ec == std::errc::no_such_file_or_directory ? ErrorKind::not_found : ErrorKind::other,
                         path_text(path) + ": " + ec.message());
}

// Every regular file below `folder`, named `prefix` + its relative path with
// "/" separators, sorted by name so that the same folder gives the same bytes.
IoResult<std::vector<Member>> folder_members(const fs::path& folder, const std::string& prefix) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        return io_fail(ErrorKind::not_found, path_text(folder) + " is not a folder");
    }
    std::vector<Member> members;
    fs::recursive_directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        std::string rel = path_text(it->path().lexically_relative(folder).generic_string<Path::value_type>());
        members.push_back({prefix + rel, it->path()});
    }
    if (ec) return std::unexpected(fs_error(ec, folder));
    std::ranges::sort(members, {}, &Member::name);
    return members;
}

IoError with_path(IoError error, const fs::path& path) {
    error.text = path_text(path) + ": " + error.text;
    return error;
}

// The stub's head, an archive of config.toml (the bytes that were checked),
// `members` and the tail's members, then the trailer.
IoResult<void> write_container(std::span<const std::uint8_t> head, std::string_view config,
                               const std::vector<Member>& members,
                               const std::vector<std::pair<std::string, fs::path>>& tail, const fs::path& out_path) {
    auto out = File::create(out_path);
    if (!out) return std::unexpected(with_path(out.error(), out_path));
    if (auto r = out->write_all(head); !r) return std::unexpected(with_path(r.error(), out_path));
    const std::uint64_t zip_start = head.size();

    zip::Writer zip(*out, zip_start);
    const auto config_bytes = std::span(reinterpret_cast<const std::uint8_t*>(config.data()), config.size());
    if (auto r = zip.add_bytes("config.toml", config_bytes); !r) return r;
    for (const auto& m : members) {
        if (auto r = zip.add_file(m.name, m.source); !r) return std::unexpected(with_path(r.error(), m.source));
    }
    for (const auto& [name, source] : tail) {
        if (auto r = zip.add_file(name, source); !r) return std::unexpected(with_path(r.error(), source));
    }
    if (auto end = zip.finish(); !end) return std::unexpected(end.error());

    if (auto r = out->write_all(payload_trailer(zip_start)); !r) return r;
    return out->close();
}

// The file's text; one beyond `limit` bytes, which the stub would refuse, is
// refused before it is read.
IoResult<std::string> read_text(const fs::path& path, std::uint64_t limit) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return io_fail(ErrorKind::not_found, path_text(path) + " is not a file");
    auto file = File::open_read(path);
    if (!file) return std::unexpected(with_path(file.error(), path));
    auto size = file->size();
    if (!size) return std::unexpected(with_path(size.error(), path));
    if (*size > limit) return io_fail(ErrorKind::invalid_data, path_text(path) + ": " + size_refusal(limit, *size));
    std::string text(*size, '\0');
    auto got = file->read_full(std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
    if (!got) return std::unexpected(with_path(got.error(), path));
    text.resize(*got);
    return text;
}

// config.toml's text read as the stub reads it, its refusals named after the file given.
IoResult<Config> check_config(const fs::path& path, std::string_view text) {
    if (!is_utf8(text))
        return io_fail(ErrorKind::invalid_data, path_text(path) + ": stream did not contain valid UTF-8");
    auto config = Config::parse(text);
    if (!config) return io_fail(ErrorKind::invalid_data, path_text(path) + ": " + config.error());
    return std::move(*config);
}

// Windows finds a file whatever the case of its ASCII letters.
bool has_member(const std::vector<Member>& members, std::string_view name) {
    return std::ranges::any_of(members, [&](const Member& m) { return equal_ignoring_ascii_case(m.name, name); });
}

// The theme server reads each file whole, and refuses one beyond its bound.
IoResult<void> check_theme_sizes(const std::vector<Member>& theme) {
    for (const auto& m : theme) {
        std::error_code ec;
        const std::uint64_t size = fs::file_size(m.source, ec);
        if (ec) return std::unexpected(fs_error(ec, m.source));
        if (size > theme_file_size_limit)
            return io_fail(ErrorKind::invalid_data,
                           path_text(m.source) + ": a theme file " + size_refusal(theme_file_size_limit, size));
    }
    return {};
}

// The stub refuses a payload name Windows cannot write as it stands, with
// this message. Windows also tells no letter case apart: of two names in one
// folder that differ in case only (files or folders), it would keep one, so
// both are named.
IoResult<void> check_payload_names(const std::vector<Member>& payload) {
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

// Runs the [sign] command on `file`, when there is one.
IoResult<void> sign(const std::optional<Sign>& with, const fs::path& file) {
    if (!with) return {};
    auto command = with->expand(path_text(file));
    if (!command) return io_fail(ErrorKind::invalid_input, command.error());
    auto signed_ = run_command(command->command, command->args);
    if (!signed_) signed_.error().text = "sign: " + signed_.error().text;
    return signed_;
}

// Removes a work file when the packing does not finish.
struct TempFile {
    fs::path path;
    bool keep = false;
    ~TempFile() {
        std::error_code ec;
        if (!keep) fs::remove(path, ec);
    }
};

}  // namespace

IoResult<void> make_installer(const Inputs& in, const fs::path& out) {
    const auto text = read_text(in.config, config_size_limit);
    if (!text) return std::unexpected(text.error());
    const auto config = check_config(in.config, *text);
    if (!config) return std::unexpected(config.error());
    auto stub = read_stub(in.stub);
    if (!stub) return std::unexpected(stub.error());

    std::vector<Member> head;
    if (in.theme) {
        auto theme = folder_members(*in.theme, "theme/");
        if (!theme) return std::unexpected(theme.error());
        if (!has_member(*theme, "theme/index.html"))
            return io_fail(ErrorKind::not_found, path_text(*in.theme) + " has no index.html, so it is no theme");
        if (auto sized = check_theme_sizes(*theme); !sized) return std::unexpected(sized.error());
        head.insert(head.end(), theme->begin(), theme->end());
    }
    auto payload = folder_members(in.product, "payload/");
    if (!payload) return std::unexpected(payload.error());
    if (auto named = check_payload_names(*payload); !named) return std::unexpected(named.error());
    if (!has_member(*payload, payload_member_name(path_text(config->main_exe)))) {
        return io_fail(ErrorKind::not_found,
                       "main_exe " + quoted(path_text(config->main_exe)) + " is not in " + path_text(in.product));
    }
    if (in.webview2_setup) {
        std::error_code ec;
        if (!fs::is_regular_file(*in.webview2_setup, ec))
            return io_fail(ErrorKind::not_found, path_text(*in.webview2_setup) + " is not a file");
    }

    // The work files go beside the output, so that the last step is a rename.
    const fs::path folder = out.parent_path().empty() ? fs::path(".") : out.parent_path();
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return io_fail(ErrorKind::not_found, path_text(folder) + " is not a folder");
    const std::string stem = path_text(out.filename());
    TempFile uninstaller{folder / (stem + ".uninstaller.tmp")};
    TempFile installer{folder / (stem + ".tmp")};

    if (auto r = write_container(stub->head, *text, head, {}, uninstaller.path); !r) return r;
    if (auto r = sign(config->sign, uninstaller.path); !r) return r;

    std::vector<Member> all = head;
    all.insert(all.end(), payload->begin(), payload->end());
    std::vector<std::pair<std::string, fs::path>> tail{{"uninstaller.exe", uninstaller.path}};
    if (in.webview2_setup) tail.emplace_back("webview2-setup.exe", *in.webview2_setup);
    if (auto r = write_container(stub->head, *text, all, tail, installer.path); !r) return r;
    if (auto r = sign(config->sign, installer.path); !r) return r;

    fs::rename(installer.path, out, ec);
    if (ec) return std::unexpected(fs_error(ec, out));
    installer.keep = true;
    return {};
}

}  // namespace veln::pack
