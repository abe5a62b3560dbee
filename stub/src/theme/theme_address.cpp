#include "theme/theme_address.hpp"

namespace veln {

bool allow_navigation(std::string_view url) { return url.starts_with(theme_start_address); }

std::string request_path(std::string_view url) {
    // Past "scheme://authority"; an address without a scheme is a path already.
    if (const std::size_t scheme = url.find("://"); scheme != std::string_view::npos) {
        url.remove_prefix(scheme + 3);
        const std::size_t path = url.find_first_of("/?#");
        url.remove_prefix(path == std::string_view::npos ? url.size() : path);
    }
    url = url.substr(0, url.find_first_of("?#"));
    return url.empty() ? std::string("/") : std::string(url);
}

}  // namespace veln
