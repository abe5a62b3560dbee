/*
 * Builds an installer in two passes over the same stub head and the same checked config.toml text.
 * make_installer first checks every input: the config, the stub, the theme, the product folder's
 * names and main_exe, the hooks, and the WebView2 file. It then writes an uninstaller form (the
 * stub with config.toml and the theme) to a work file and signs it. Next it writes the full
 * installer, which adds the product files, that signed uninstaller as "uninstaller.exe" and the
 * optional bootstrapper, and signs that too. Last it renames the result over `out`. TempFile
 * objects remove the work files on every early return.
 */
#include "pack.hpp"

#include <algorithm>
#include <cstdio>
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
#include "base/utf.hpp"
#include "checks.hpp"
#include "config/config.hpp"
#include "config/expand.hpp"
#include "run_command.hpp"
#include "stub_image.hpp"

namespace veln::pack {

namespace fs = std::filesystem;

namespace {

// A missing file becomes ErrorKind::not_found so callers can tell it apart from other filesystem
// failures; every other code maps to ErrorKind::other, with the path put before the system's
// message.
IoError fs_error(const std::error_code& ec, const fs::path& path) {
    return IoError::make(ec == std::errc::no_such_file_or_directory ? ErrorKind::not_found : ErrorKind::other,
                         path_text(path) + ": " + ec.message());
}

// Every regular file below `folder`, named `prefix` + its relative path with
// "/" separators, sorted by name so that the same folder gives the same bytes.
IoResult<std::vector<Member>> folder_members(const fs::path& folder, const std::string& prefix) {
    // One error_code is shared by the iterator and the per-entry queries, so an error from any of
    // them ends the loop and is reported below.
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        return io_fail(ErrorKind::not_found, path_text(folder) + " is not a folder");
    }
    std::vector<Member> members;
    fs::recursive_directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // Folders and anything that is not a regular file are skipped; the iterator still descends
        // into folders by itself.
        if (!it->is_regular_file(ec)) continue;
        // The generic form uses "/" on every platform, so "bin\app.exe" under the folder becomes
        // "payload/bin/app.exe" once the prefix is added.
        std::string rel = path_text(it->path().lexically_relative(folder).generic_string<Path::value_type>());
        const std::uint64_t size = it->file_size(ec);
        if (ec) return std::unexpected(fs_error(ec, it->path()));
        members.push_back({prefix + rel, it->path(), size});
    }
    if (ec) return std::unexpected(fs_error(ec, folder));
    // Sorting by full name makes the member order independent of the order the filesystem lists
    // entries in.
    std::ranges::sort(members, {}, &Member::name);
    return members;
}

IoError with_path(IoError error, const fs::path& path) {
    error.text = path_text(path) + ": " + error.text;
    return error;
}

// Told of each product file written, with the bytes it deflated to.
using OnProductFile = std::function<void(const Member&, std::uint64_t deflated)>;

// The members of an archive after config.toml, in their order.
struct Contents {
    // References, not copies: the vectors must outlive the Contents, which holds in
    // make_installer, where both live until it returns.
    const std::vector<Member>& theme;
    const std::vector<Member>& product;
    std::vector<std::pair<std::string, fs::path>> tail;
};

// The stub's head, an archive of config.toml (the bytes that were checked)
// and the contents, then the trailer.
IoResult<void> write_container(std::span<const std::uint8_t> head, std::string_view config, const Contents& contents,
                               const fs::path& out_path, const OnProductFile& on_product_file) {
    // File::create is given the work path, so the error messages name the work file rather than
    // the final output.
    auto out = File::create(out_path);
    if (!out) return std::unexpected(with_path(out.error(), out_path));
    if (auto r = out->write_all(head); !r) return std::unexpected(with_path(r.error(), out_path));
    // The archive's offsets are counted from the file's start, past the head, and the trailer
    // below records where the archive begins so the stub can find it.
    const std::uint64_t zip_start = head.size();

    zip::Writer zip(*out, zip_start);
    const auto config_bytes = std::span(reinterpret_cast<const std::uint8_t*>(config.data()), config.size());
    // config.toml is always the first member, written from the checked text and not reread from
    // disk, so the bytes packed are the bytes that were validated.
    if (auto r = zip.add_bytes("config.toml", config_bytes); !r) return r;
    for (const auto& m : contents.theme) {
        if (auto r = zip.add_file(m.name, m.source); !r) return std::unexpected(with_path(r.error(), m.source));
    }
    for (const auto& m : contents.product) {
        if (auto r = zip.add_file(m.name, m.source); !r) return std::unexpected(with_path(r.error(), m.source));
        // Called only for product members; the uninstaller pass passes an empty callback together
        // with an empty product list, so the empty function is never invoked.
        on_product_file(m, zip.last_compressed());
    }
    for (const auto& [name, source] : contents.tail) {
        if (auto r = zip.add_file(name, source); !r) return std::unexpected(with_path(r.error(), source));
    }
    // finish completes the archive before the trailer is appended; the trailer must come last.
    if (auto end = zip.finish(); !end) return std::unexpected(end.error());

    if (auto r = out->write_all(payload_trailer(zip_start)); !r) return r;
    // close is returned rather than ignored, so a failure to flush the last bytes fails the
    // packing.
    return out->close();
}

// The file's text; one beyond `limit` bytes, which the stub would refuse, is
// refused before it is read.
IoResult<std::string> read_text(const fs::path& path, std::uint64_t limit) {
    std::error_code ec;
    // Checking for a regular file first gives a plain "is not a file" message for a folder or a
    // missing path.
    if (!fs::is_regular_file(path, ec)) return io_fail(ErrorKind::not_found, path_text(path) + " is not a file");
    auto file = File::open_read(path);
    if (!file) return std::unexpected(with_path(file.error(), path));
    auto size = file->size();
    if (!size) return std::unexpected(with_path(size.error(), path));
    // The size is checked before any allocation, so an oversized config.toml never gets a buffer
    // of its size.
    if (*size > limit) return io_fail(ErrorKind::invalid_data, path_text(path) + ": " + size_refusal(limit, *size));
    std::string text(*size, '\0');
    auto got = file->read_full(std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
    if (!got) return std::unexpected(with_path(got.error(), path));
    // Trimmed to what was actually read, in case the file shrank between the size query and the
    // read.
    text.resize(*got);
    return text;
}

// config.toml's text read as the stub reads it, its refusals named after the file given.
IoResult<Config> check_config(const fs::path& path, std::string_view text) {
    // UTF-8 is checked before parsing so that invalid bytes get this fixed message, with the path
    // in front, instead of a parser error.
    if (!is_utf8(text))
        return io_fail(ErrorKind::invalid_data, path_text(path) + ": stream did not contain valid UTF-8");
    auto config = Config::parse(text);
    if (!config) return io_fail(ErrorKind::invalid_data, path_text(path) + ": " + config.error());
    return std::move(*config);
}

// Runs the [sign] command on `file`, when there is one.
IoResult<void> sign(const std::optional<Sign>& with, const fs::path& file) {
    if (!with) return {};
    // The [sign] command is expanded with this file's path, so the same table signs both the
    // uninstaller and the installer; an expansion failure is reported as invalid input.
    auto command = with->expand(path_text(file));
    if (!command) return io_fail(ErrorKind::invalid_input, command.error());
    auto signed_ = run_command(command->command, command->args);
    // The "sign: " prefix marks any failure of the command as coming from the signing step.
    if (!signed_) signed_.error().text = "sign: " + signed_.error().text;
    return signed_;
}

// Removes a work file when the packing does not finish.
struct TempFile {
    fs::path path;
    bool keep = false;
    ~TempFile() {
        std::error_code ec;
        // Removal errors are ignored; a destructor cannot report them, and the packing's own
        // result is already decided.
        if (!keep) fs::remove(path, ec);
    }
};

}  // namespace

IoResult<Packed> make_installer(const Inputs& in, const fs::path& out, const Observer& observer) {
    // The config is read and parsed first because the later checks depend on it: main_exe, the
    // product name, the hooks and [sign].
    const auto text = read_text(in.config, config_size_limit);
    if (!text) return std::unexpected(text.error());
    const auto config = check_config(in.config, *text);
    if (!config) return std::unexpected(config.error());
    auto stub = read_stub(in.stub);
    if (!stub) return std::unexpected(stub.error());

    std::vector<Member> theme;
    if (in.theme) {
        auto members = folder_members(*in.theme, "theme/");
        if (!members) return std::unexpected(members.error());
        // Members are moved into `theme` only after check_theme passes, so a refused theme leaves
        // `theme` empty.
        if (auto checked = check_theme(*members, *in.theme); !checked) return std::unexpected(checked.error());
        theme = std::move(*members);
    }
    auto payload = folder_members(in.product, "payload/");
    if (!payload) return std::unexpected(payload.error());
    if (auto named = check_payload_names(*payload, config->product); !named) return std::unexpected(named.error());
    // main_exe is looked up among the payload members by its path relative to the product folder,
    // as holds_file describes.
    if (!holds_file(*payload, path_text(config->main_exe))) {
        return io_fail(ErrorKind::not_found,
                       "main_exe " + quoted(path_text(config->main_exe)) + " is not in " + path_text(in.product));
    }
    const auto warnings = check_hooks(config->run, *payload, in.product);
    if (!warnings) return std::unexpected(warnings.error());
    if (in.webview2_setup) {
        std::error_code ec;
        if (!fs::is_regular_file(*in.webview2_setup, ec))
            return io_fail(ErrorKind::not_found, path_text(*in.webview2_setup) + " is not a file");
    }
    // Warnings are reported only after every refusal check has passed, so a refused packing prints
    // refusals and no warnings.
    if (observer.warning)
        for (const std::string& warning : *warnings) observer.warning(warning);

    // The work files go beside the output, so that the last step is a rename.
    const fs::path folder = out.parent_path().empty() ? fs::path(".") : out.parent_path();
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return io_fail(ErrorKind::not_found, path_text(folder) + " is not a folder");
    const std::string stem = path_text(out.filename());
    // For an output "setup.exe" the work files are "setup.exe.uninstaller.tmp" and "setup.exe.tmp"
    // in the same folder; its keep is never set, so the uninstaller work file is removed in every
    // case.
    TempFile uninstaller{folder / (stem + ".uninstaller.tmp")};
    TempFile installer{folder / (stem + ".tmp")};

    const std::vector<Member> no_product;
    if (auto r = write_container(stub->head, *text, {theme, no_product, {}}, uninstaller.path, {}); !r)
        return std::unexpected(r.error());
    // The uninstaller is signed before it becomes a member, so the installer carries the signed
    // bytes.
    if (auto r = sign(config->sign, uninstaller.path); !r) return std::unexpected(r.error());

    Packed packed;
    // The total is summed before writing so that every progress call can give the same
    // denominator.
    for (const Member& m : *payload) packed.product_bytes += m.size;
    std::uint64_t written = 0;
    const auto on_product_file = [&](const Member& m, std::uint64_t deflated) {
        packed.product_files += 1;
        packed.deflated += deflated;
        written += m.size;
        if (observer.progress) observer.progress(written, packed.product_bytes);
    };
    // Members are written in order: theme, product, then the tail, with uninstaller.exe first and
    // webview2-setup.exe last when it is given.
    Contents contents{theme, *payload, {{"uninstaller.exe", uninstaller.path}}};
    if (in.webview2_setup) contents.tail.emplace_back("webview2-setup.exe", *in.webview2_setup);
    if (auto r = write_container(stub->head, *text, contents, installer.path, on_product_file); !r)
        return std::unexpected(r.error());
    if (auto r = sign(config->sign, installer.path); !r) return std::unexpected(r.error());

    // The size is taken after signing, because signing changes the file.
    packed.size = fs::file_size(installer.path, ec);
    if (ec) return std::unexpected(fs_error(ec, installer.path));
    fs::rename(installer.path, out, ec);
    if (ec) return std::unexpected(fs_error(ec, out));
    // keep is set only after the rename succeeds; from then on the work path no longer exists, and
    // any earlier failure leaves nothing behind.
    installer.keep = true;
    return packed;
}

}  // namespace veln::pack
