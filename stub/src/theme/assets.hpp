// The page-side assets embedded from stub/assets/ at build time, their bytes
// kept exactly (CR LF included).
#pragma once

#include <string_view>

namespace veln {

// The built-in page served when the payload carries no theme.
extern const std::string_view default_theme;

// The script that gives every theme page window.veln; it holds the
// placeholder "/*INFO*/" once, where the Info object goes.
extern const std::string_view theme_api_script;

}  // namespace veln
