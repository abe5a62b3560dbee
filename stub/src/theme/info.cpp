/*
 * Serialises what a theme page may know about the run into compact JSON with keys in a fixed
 * order, and splices that JSON into the page script at each placeholder.
 */
#include "theme/info.hpp"

#include <nlohmann/json.hpp>

namespace veln {

std::string to_json(const Info& info) {
    nlohmann::ordered_json json{
        {"mode", info.uninstall ? "uninstall" : "install"},
        {"product", info.product},
        {"version", info.version},
        {"publisher", info.publisher},
        {"scope", info.machine ? "machine" : "user"},
        {"target", info.target},
        {"installed", info.installed ? nlohmann::ordered_json(*info.installed) : nullptr},
        {"alreadyCurrent", info.already_current},
        {"launchAtFinish", info.launch_at_finish},
        {"resumed", info.resumed},
        {"frame", info.frame},
        {"files", info.files},
        {"size", info.size},
    };
    // The texts come from UTF-8 sources; a stray byte still must not throw.
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Copies the script piece by piece: the text up to each placeholder, then the JSON. A script with
// no placeholder comes back unchanged.
std::string fill_script(std::string_view script, std::string_view info_json) {
    constexpr std::string_view placeholder = "/*INFO*/";
    std::string out;
    out.reserve(script.size() + info_json.size());
    for (std::size_t at = 0;;) {
        const std::size_t found = script.find(placeholder, at);
        // When found is npos, found - at wraps to a huge count, and substr clamps it to the rest
        // of the script.
        out.append(script.substr(at, found - at));
        if (found == std::string_view::npos) return out;
        out.append(info_json);
        at = found + placeholder.size();
    }
}

}  // namespace veln
