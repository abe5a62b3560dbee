// The theme asset server: answers every request of the "veln" scheme from the
// payload's theme/ members, or with the built-in page when there is no theme.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "archive/archive.hpp"

namespace veln {

struct ThemeResponse {
    int status = 200;
    std::string content_type;  // the response's only header
    Bytes body;

    bool operator==(const ThemeResponse&) const = default;
};

// The relative path inside the theme for a request path (without its query),
// or none when the path is refused.
std::optional<std::string> theme_relative_path(std::string_view request_path);

// The Content-Type for a relative path, by its extension.
std::string_view theme_content_type(std::string_view relative_path);

class Theme {
public:
    // Keeps the archive only when it carries a theme (theme/index.html); a
    // separate Archive from the installer's, so serving never waits for a run.
    explicit Theme(std::optional<Archive> archive);

    bool has_payload_theme() const { return archive_ != nullptr; }

    // Never fails: every problem is the 404 answer.
    ThemeResponse serve(std::string_view request_path) const;

private:
    struct Locked {
        explicit Locked(Archive a) : archive(std::move(a)) {}
        std::mutex mutex;
        Archive archive;
    };
    std::unique_ptr<Locked> archive_;
};

}  // namespace veln
