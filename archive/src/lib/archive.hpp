// The opened payload: the ZIP reader over the executable's payload window,
// with the counts taken when it is opened.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/zip.hpp"
#include "base/io_error.hpp"
#include "base/path.hpp"

namespace veln {

struct Config;

using Bytes = std::vector<std::uint8_t>;

// Bounds on the members read whole into memory, far above any real one: a
// member is measured by the size it states before anything of it is
// inflated, and the ZIP reader never gives more than that.
inline constexpr std::uint64_t config_size_limit = 1 << 20;       // config.toml
inline constexpr std::uint64_t theme_file_size_limit = 16 << 20;  // each file of a theme

// The member that makes the theme/ members a theme: its start page, found by
// its exact name (the theme server matches every name exactly).
inline constexpr std::string_view theme_start_page = "theme/index.html";

// "must be at most {} MiB, got {} bytes": the refusal of a file beyond a limit.
std::string size_refusal(std::uint64_t limit, std::uint64_t size);

// The one conversion of ZIP reader failures into I/O errors.
IoError zip_io_error(const zip::ZipError& error);

class Archive {
public:
    // Called after each payload file is written: its name inside "payload/",
    // the files and bytes written so far. An error stops the extraction.
    using OnFile = std::function<IoResult<void>(std::string_view rel, std::uint64_t done, std::uint64_t bytes_done)>;

    // None when the file carries no payload trailer.
    static IoResult<std::optional<Archive>> open(const Path& executable);

    // The validated configuration from "config.toml".
    IoResult<Config> config();

    // The bytes of "theme/" + name; none when there is no such member, an
    // error when it states more than theme_file_size_limit.
    IoResult<std::optional<Bytes>> theme_file(std::string_view name);
    bool has_theme() const;
    bool has_webview2_setup() const;

    IoResult<void> extract(std::string_view member, const Path& destination);
    IoResult<void> extract_uninstaller(const Path& destination);
    IoResult<void> extract_webview2_setup(const Path& destination);
    // The payload file named by a relative path, found ignoring ASCII case.
    IoResult<void> extract_payload_file(std::string_view rel, const Path& destination);
    IoResult<void> extract_payload(const Path& destination, const OnFile& on_file);

    // A whole member read into memory, CRC checked; none when it is missing.
    // One that states more than `limit` bytes is refused before it is read,
    // with "{name}: " and the size refusal (kind invalid data).
    IoResult<std::optional<Bytes>> read_member(std::string_view name, std::uint64_t limit);

    std::uint64_t payload_files() const { return payload_files_; }
    std::uint64_t payload_bytes() const { return payload_bytes_; }
    std::uint64_t uninstaller_size() const { return uninstaller_size_; }
    const zip::Reader& zip() const { return zip_; }

private:
    explicit Archive(zip::Reader zip) : zip_(std::move(zip)) {}
    IoResult<void> extract_entry(std::size_t index, const Path& destination);

    zip::Reader zip_;
    std::uint64_t payload_files_ = 0;
    std::uint64_t payload_bytes_ = 0;
    std::uint64_t uninstaller_size_ = 0;
};

// The member name of the payload file at a path relative to the product
// folder, whose components either separator may part: "payload/" and the
// components joined by "/".
std::string payload_member_name(std::string_view relative);

// Whether a member is the payload file of a name payload_member_name built,
// as extract_payload_file finds it: the one lookup that ignores case, and
// only that of A..Z.
bool names_payload_file(std::string_view member, std::string_view built);

// The path a member name may be written to, below a folder: its components
// after "." and ".." are resolved, or none when the name holds a NUL or climbs
// out of its start.
std::optional<std::vector<std::string_view>> safe_path(std::string_view name);

// The components below "payload" that a payload file is written to, or none
// when its name is unsafe: no safe path inside "payload", or any component
// that names a device or a stream or that Windows would write under another
// name (see is_exact_file_name).
std::optional<std::vector<std::string_view>> payload_path(std::string_view name);

}  // namespace veln
