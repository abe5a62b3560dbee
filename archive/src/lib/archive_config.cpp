/*
 * Reads config.toml from the payload under config_size_limit, requires it to be UTF-8 text, and
 * parses it into a Config. A missing member fails as not_found; bad text or a parse error fails as
 * invalid_data.
 */
#include <string>

#include "archive/archive.hpp"
#include "base/utf.hpp"
#include "config/config.hpp"

namespace veln {

IoResult<Config> Archive::config() {
    auto member = read_member("config.toml", config_size_limit);
    // Read errors and size refusals pass through unchanged.
    if (!member) return std::unexpected(std::move(member.error()));
    if (!*member) return io_fail(ErrorKind::not_found, "specified file not found in archive");
    const std::string_view text(reinterpret_cast<const char*>((*member)->data()), (*member)->size());
    if (!is_utf8(text)) return io_fail(ErrorKind::invalid_data, "stream did not contain valid UTF-8");
    auto config = Config::parse(text);
    if (!config) return io_fail(ErrorKind::invalid_data, "config.toml: " + config.error());
    return std::move(*config);
}

}  // namespace veln
