// The built-in page served when the payload carries no theme, embedded from
// stub/assets/default_theme.html at build time (bytes kept exactly, CR LF included).
#pragma once

#include <string_view>

namespace veln {

extern const std::string_view default_theme;

}  // namespace veln
