/*
 * Answers the theme window's requests. A request path is percent-decoded, checked to be UTF-8 and
 * reduced to a relative path with no empty, "." or ".." segment. That path is then read from the
 * archive's theme under a mutex; with no theme, only index.html is served, from the built-in page.
 * Every refused path, missing file or read error gets the same 404 plain-text answer, and the
 * Content-Type follows the file's extension.
 */
#include "theme/theme_server.hpp"

#include <array>
#include <utility>

#include "base/unicode.hpp"
#include "base/utf.hpp"
#include "theme/assets.hpp"

namespace veln {
namespace {

// Returns -1 for anything that is not a hex digit, so the caller can test both digits of an escape
// at once.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%" with two hex digits becomes that byte; anything else, "+" and a lone
// "%" included, stays as it is.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // i + 2 < size requires both digits to be present; a "%" in either of the last two places
        // is copied as it is.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                // For example "%2F" gives 2*16+15 = 47, which is "/". Decoding happens before the
                // segment checks, so an encoded separator is checked like a plain one.
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

ThemeResponse not_found() {
    constexpr std::string_view text = "not found";
    return {404, "text/plain", Bytes(text.begin(), text.end())};
}

}  // namespace

std::optional<std::string> theme_relative_path(std::string_view request_path) {
    std::string path = percent_decode(request_path);
    // Decoded bytes that do not form valid UTF-8 are refused.
    if (!is_utf8(path)) return std::nullopt;
    if (path.starts_with('/')) path.erase(0, 1);
    // A folder request gets its index page: "/" becomes "index.html" and "docs/" becomes
    // "docs/index.html".
    if (path.empty() || path.ends_with('/')) path += "index.html";
    // A NUL, a backslash or a colon could name something outside the theme
    // once the name reaches a file system.
    if (path.find_first_of(std::string_view("\0\\:", 3)) != std::string::npos) return std::nullopt;
    // Walks the segments one by one: "a//b" yields an empty segment and is refused, as are "." and
    // "..".
    std::size_t start = 0;
    while (true) {
        const auto end = path.find('/', start);
        const auto segment = std::string_view(path).substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return path;
}

std::string_view theme_content_type(std::string_view relative_path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 19> types{{
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"html", "text/html; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"json", "application/json"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"ico", "image/x-icon"},
        {"ttf", "font/ttf"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"mp4", "video/mp4"},
        {"webm", "video/webm"},
        {"txt", "text/plain; charset=utf-8"},
    }};
    // The extension is the text after the last dot, lowercased, so "Logo.PNG" gives image/png. A
    // path with no dot, or with an unlisted extension, gets application/octet-stream.
    const auto dot = relative_path.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    std::string extension;
    for (const char c : relative_path.substr(dot + 1)) extension.push_back(ascii_lower(c));
    for (const auto& [ext, type] : types) {
        if (ext == extension) return type;
    }
    return "application/octet-stream";
}

// An archive without a theme is not kept, so has_payload_theme is true only for an archive that
// can serve one.
Theme::Theme(std::optional<Archive> archive) {
    if (archive && archive->has_theme()) {
        archive_ = std::make_unique<Locked>(std::move(*archive));
    }
}

ThemeResponse Theme::serve(std::string_view request_path) const {
    const auto rel = theme_relative_path(request_path);
    if (!rel) return not_found();
    Bytes body;
    if (archive_) {
        std::optional<Bytes> file;
        {
            // One mutex covers the single kept Archive, so concurrent calls to serve read it one
            // at a time.
            const std::lock_guard lock(archive_->mutex);
            auto read = archive_->archive.theme_file(*rel);
            // A read error is answered like a missing file and reported nowhere.
            if (read) file = std::move(*read);
        }
        if (!file) return not_found();
        body = std::move(*file);
    } else {
        // With no payload theme, index.html is the only path that exists; every other path is a
        // 404.
        if (*rel != "index.html") return not_found();
        body.assign(default_theme.begin(), default_theme.end());
    }
    // The type comes from the relative path, so a request for "/" served as index.html is labelled
    // text/html.
    return {200, std::string(theme_content_type(*rel)), std::move(body)};
}

}  // namespace veln
