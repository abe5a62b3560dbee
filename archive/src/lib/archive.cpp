/*
 * Reads the Zip payload carried inside an installer executable and writes its members to disk.
 * Archive::open finds the payload window in the file, opens and checks a Zip reader over it, and
 * totals the payload files, their capped sizes and the uninstaller's size. Members are then read
 * into memory under a size limit or extracted by name. Payload names pass safe_path and
 * payload_path, and for a full extraction also the Windows path-length test, before any file is
 * written.
 */
#include "archive/archive.hpp"

#include <array>

#include "archive/payload.hpp"
#include "base/file.hpp"
#include "base/unicode.hpp"
#include "base/utf.hpp"
#include "base/winpath.hpp"

namespace veln {

namespace {

constexpr std::string_view payload_prefix = "payload/";
constexpr std::size_t copy_buffer = 8192;

// The counts stop at more bytes than any volume holds, so that the sums made
// of them (the free-space need, the installed size) cannot wrap.
constexpr std::uint64_t size_limit = 1ull << 62;

// With total at most size_limit and size capped to it, the sum is at most 2^63 and cannot wrap;
// e.g. total 2^62 - 10 plus 100 is capped to 2^62.
std::uint64_t add_capped(std::uint64_t total, std::uint64_t size) {
    return std::min(size_limit, total + std::min(size, size_limit));
}

// The longest paths Windows creates for a program that is not long-path
// aware, in UTF-16 units: a file's path below MAX_PATH (260), and a folder's
// with room left for an 8.3 name.
constexpr std::size_t max_file_path = 259;
constexpr std::size_t max_folder_path = 247;

// Only files under "payload/": folder entries ending in a slash or backslash, and the bare
// "payload/" itself, are left out. The prefix match is case-sensitive.
bool is_payload_file(std::string_view name) {
    return name.size() >= payload_prefix.size() && name.starts_with(payload_prefix) && !name.ends_with('/') &&
           !name.ends_with('\\');
}

std::string to_string(std::string_view s) { return std::string(s); }

// The name with its control characters escaped: it goes into messages and install.log.
std::unexpected<IoError> unsafe_path(std::string_view name) {
    return io_fail(ErrorKind::invalid_data, "unsafe path: " + escape_controls(name));
}

// Copies one member into `out` through a fixed buffer; gives the byte count.
IoResult<std::uint64_t> copy_member(zip::MemberReader& member, File& out) {
    std::array<std::uint8_t, copy_buffer> buffer;
    std::uint64_t total = 0;
    for (;;) {
        const auto got = member.read(buffer);
        if (!got) return std::unexpected(got.error());
        // A read of zero bytes marks the member's end; a short read is written as it is and the
        // loop goes on.
        if (*got == 0) return total;
        if (auto put = out.write_all(std::span(buffer).first(*got)); !put) return std::unexpected(put.error());
        total += *got;
    }
}

// Creates `destination` (and its folder) and writes the member into it. With
// `folder_made`, the folder is made only when it is not the one made last,
// which it then becomes: members of one folder come one after another.
IoResult<std::uint64_t> write_member(zip::MemberReader& member, const Path& destination, Path* folder_made = nullptr) {
    if (destination.has_parent_path()) {
        auto folder = destination.parent_path();
        // Without folder_made every call creates the folder; with it, a run of members in one
        // folder creates it once, compared by exact native text.
        if (!folder_made || folder.native() != folder_made->native()) {
            if (auto made = create_folders(folder); !made) return std::unexpected(made.error());
            if (folder_made) *folder_made = std::move(folder);
        }
    }
    auto out = File::create(destination);
    if (!out) return std::unexpected(out.error());
    const auto copied = copy_member(member, *out);
    if (!copied) return copied;
    // The close result is checked so that a failure to finish the file fails the member instead of
    // being dropped.
    if (auto closed = out->close(); !closed) return std::unexpected(closed.error());
    return copied;
}

// True when the file at the folder joined with the components, and each
// folder on the way, are short enough for Windows.
bool fits_windows_paths(const Path& folder, std::span<const std::string_view> components) {
    // The 1 per component is the separator. E.g. a 200-unit folder with "bin" and "app.exe": 204
    // is tested against 247 for the folder, then 212 against 259 for the file.
    std::size_t length = utf16_length(path_text(folder));
    for (std::size_t i = 0; i < components.size(); ++i) {
        length += 1 + utf16_length(components[i]);
        if (length > (i + 1 == components.size() ? max_file_path : max_folder_path)) return false;
    }
    return true;
}

}  // namespace

IoError zip_io_error(const zip::ZipError& error) {
    using Kind = zip::ZipError::Kind;
    // I/O errors keep their own kind; every other kind maps to a fixed kind with a prefixed
    // message.
    switch (error.kind) {
        case Kind::io: return IoError{error.io.kind, "i/o error: " + error.io.display(), std::nullopt};
        case Kind::invalid: return IoError::make(ErrorKind::invalid_data, "invalid Zip archive: " + error.description);
        case Kind::unsupported:
            return IoError::make(ErrorKind::unsupported, "unsupported Zip archive: " + error.description);
        case Kind::not_found: return IoError::make(ErrorKind::not_found, "specified file not found in archive");
        case Kind::bad_password: return IoError::make(ErrorKind::invalid_input, "provided password is incorrect");
        case Kind::method:
            return IoError::make(ErrorKind::unsupported,
                                 "compression method not supported: " + std::to_string(error.method));
    }
    return IoError::make(ErrorKind::other, error.description);
}

std::optional<std::vector<std::string_view>> safe_path(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    std::vector<std::string_view> kept;
    for (const auto& component : windows_components(name)) {
        switch (component.kind) {
            case PathComponent::Kind::current: break;
            case PathComponent::Kind::parent:
                // "." parts are dropped and ".." removes the last kept part; a ".." with nothing
                // left to remove refuses the name. E.g. "payload/a/../b" gives [payload, b],
                // "payload/../../x" gives none.
                if (kept.empty()) return std::nullopt;
                kept.pop_back();
                break;
            default: kept.push_back(component.text);
        }
    }
    return kept;
}

std::optional<std::vector<std::string_view>> payload_path(std::string_view name) {
    auto safe = safe_path(name);
    // The folded path must start with a part exactly "payload"; "payload/.." folds to nothing and
    // is refused here.
    if (!safe || safe->empty() || (*safe)[0] != "payload") return std::nullopt;
    // Also the components a ".." removes: no name of a device or stream is let through.
    for (const auto& component : windows_components(name))
        if (component.kind == PathComponent::Kind::normal && !is_exact_file_name(component.text)) return std::nullopt;
    // The leading "payload" is dropped, leaving parts relative to the destination folder.
    safe->erase(safe->begin());
    return safe;
}

IoResult<std::optional<Archive>> Archive::open(const Path& executable) {
    auto file = File::open_read(executable);
    if (!file) return std::unexpected(file.error());
    const auto span = locate_payload(*file);
    if (!span) return std::unexpected(span.error());
    // An executable without a payload is not an error: the caller gets an empty optional.
    if (!*span) return std::nullopt;

    auto zip = zip::Reader::open(std::make_unique<PayloadWindow>(std::move(*file), **span));
    if (!zip) return std::unexpected(zip_io_error(zip.error()));
    Archive archive(std::move(*zip));
    // Members are checked once here, before the entry list is used for the totals below.
    if (auto checked = archive.zip_.check_members(); !checked) return std::unexpected(zip_io_error(checked.error()));
    for (const auto& entry : archive.zip_.entries()) {
        if (is_payload_file(entry.name)) {
            archive.payload_files_ += 1;
            // Each size is capped and summed through add_capped, so the total cannot wrap however
            // many entries claim huge sizes.
            archive.payload_bytes_ = add_capped(archive.payload_bytes_, entry.uncompressed_size);
        } else if (entry.name == "uninstaller.exe") {
            archive.uninstaller_size_ = std::min(entry.uncompressed_size, size_limit);
        }
    }
    return archive;
}

bool Archive::has_theme() const { return zip_.find(theme_start_page).has_value(); }

bool Archive::has_webview2_setup() const { return zip_.find("webview2-setup.exe").has_value(); }

std::string size_refusal(std::uint64_t limit, std::uint64_t size) {
    // The limit is shown in whole MiB, rounded down: 8388608 shows as 8 MiB.
    return "must be at most " + std::to_string(limit >> 20) + " MiB, got " + std::to_string(size) + " bytes";
}

IoResult<std::optional<Bytes>> Archive::read_member(std::string_view name, std::uint64_t limit) {
    const auto index = zip_.find(name);
    if (!index) return std::nullopt;
    // The reader gives no more than the stated size, so this bounds the bytes held.
    const std::uint64_t size = zip_.entries()[*index].uncompressed_size;
    // The stated size is tested before anything is read, so the reserve below holds at most limit
    // bytes.
    if (size > limit) return io_fail(ErrorKind::invalid_data, to_string(name) + ": " + size_refusal(limit, size));
    auto member = zip_.open_member(*index);
    if (!member) return std::unexpected(zip_io_error(member.error()));
    Bytes bytes;
    bytes.reserve(static_cast<std::size_t>(size));
    std::array<std::uint8_t, copy_buffer> buffer;
    for (;;) {
        const auto got = member->read(buffer);
        if (!got) return std::unexpected(got.error());
        if (*got == 0) return bytes;
        bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got));
    }
}

IoResult<std::optional<Bytes>> Archive::theme_file(std::string_view name) {
    // A missing theme file gives an empty optional, not an error.
    return read_member("theme/" + to_string(name), theme_file_size_limit);
}

IoResult<void> Archive::extract_entry(std::size_t index, const Path& destination) {
    auto member = zip_.open_member(index);
    if (!member) return std::unexpected(zip_io_error(member.error()));
    const auto written = write_member(*member, destination);
    if (!written) return std::unexpected(written.error());
    return {};
}

IoResult<void> Archive::extract(std::string_view name, const Path& destination) {
    const auto index = zip_.find(name);
    // A name not in the archive fails with not_found, unlike read_member's empty result.
    if (!index) return io_fail(ErrorKind::not_found, to_string(name) + " is not in this archive");
    return extract_entry(*index, destination);
}

IoResult<void> Archive::extract_uninstaller(const Path& destination) { return extract("uninstaller.exe", destination); }

IoResult<void> Archive::extract_webview2_setup(const Path& destination) {
    return extract("webview2-setup.exe", destination);
}

// Each part that windows_components yields, whatever its kind, is kept as text and joined with '/'
// after "payload/", leaving payload_path to judge "." and "..".
std::string payload_member_name(std::string_view relative) {
    std::string name(payload_prefix);
    bool first = true;
    for (const auto& component : windows_components(relative)) {
        if (!first) name += '/';
        name += component.text;
        first = false;
    }
    return name;
}

bool names_payload_file(std::string_view member, std::string_view built) {
    return equal_ignoring_ascii_case(member, built);
}

IoResult<void> Archive::extract_payload_file(std::string_view rel, const Path& destination) {
    const std::string built = payload_member_name(rel);
    // The destination is named like the member: neither may name a device or stream.
    if (!payload_path(built)) return unsafe_path(built);
    for (const auto& entry : zip_.entries()) {
        // Members are matched ignoring ASCII case; the first match is checked and extracted under
        // its own stored name.
        if (!names_payload_file(entry.name, built)) continue;
        if (!payload_path(entry.name)) return unsafe_path(entry.name);
        return extract(entry.name, destination);
    }
    // With no case-insensitive match, the built name goes to extract, whose lookup decides the
    // result.
    return extract(built, destination);
}

IoResult<void> Archive::extract_payload(const Path& destination, const OnFile& on_file) {
    const auto& entries = zip_.entries();
    const auto out_path = [&](std::string_view name) -> IoResult<Path> {
        const auto components = payload_path(name);
        // A name fails when it is unsafe or when a file or folder path below destination is too
        // long for Windows.
        if (!components || !fits_windows_paths(destination, *components)) return unsafe_path(name);
        Path out = destination;
        for (const std::string_view component : *components) out /= path_from_utf8(component);
        return out;
    };
    // Every name is proven before the first file is written.
    for (const auto& entry : entries) {
        // Entries outside the payload, such as uninstaller.exe, are skipped in both passes.
        if (!is_payload_file(entry.name)) continue;
        if (auto out = out_path(entry.name); !out) return std::unexpected(out.error());
    }

    std::uint64_t done = 0;
    std::uint64_t bytes_done = 0;
    // Starts empty, so the first member with a folder always creates it.
    Path folder_made;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto member = zip_.open_member(i);
        if (!member) return std::unexpected(zip_io_error(member.error()));
        const std::string_view name = entries[i].name;
        if (!is_payload_file(name)) continue;
        const auto out = out_path(name);
        if (!out) return std::unexpected(out.error());
        const auto written = write_member(*member, *out, &folder_made);
        if (!written) return std::unexpected(written.error());
        done += 1;
        bytes_done += *written;
        // on_file gets the name below "payload/", the running file count and byte total; a failure
        // it returns stops extraction and is passed back as it is, with earlier files left
        // written.
        if (auto next = on_file(name.substr(payload_prefix.size()), done, bytes_done); !next) return next;
    }
    return {};
}

}  // namespace veln
