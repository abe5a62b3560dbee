// The webview runtime a window run needs: found through the registry entry
// of the Evergreen runtime, or installed from the bootstrapper the payload
// may carry.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veln {

class Archive;

inline constexpr std::string_view WEBVIEW2_DOWNLOAD_PAGE = "https://developer.microsoft.com/microsoft-edge/webview2/";

// True when the runtime's client key under HKLM\SOFTWARE\WOW6432Node,
// HKLM\SOFTWARE or HKCU\Software holds a version in its "pv" value other
// than an empty one or "0.0.0.0".
bool webview2_present();

// Nothing when the runtime is present, at once or after running the
// payload's bootstrapper; otherwise the message for the user. Blocks while
// the bootstrapper runs.
std::optional<std::string> webview2_problem(Archive& archive);

// Returns with the runtime present; otherwise shows the message in a box
// and ends the process with exit code 1.
void ensure_webview2(Archive& archive);

}  // namespace veln
