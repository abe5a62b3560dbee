// The addresses of the theme window: where it starts, where it may go, and
// which theme path a scheme request asks for.
#pragma once

#include <string>
#include <string_view>

namespace veln {

// The root of the "veln" scheme as the webview serves it.
inline constexpr std::string_view theme_start_address = "http://veln.localhost/";

// Only addresses inside the theme; outside pages open through openUrl.
bool allow_navigation(std::string_view url);

// The path of a request address without its query and fragment; "/" when empty.
std::string request_path(std::string_view url);

}  // namespace veln
