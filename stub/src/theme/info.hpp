// What a theme page learns about the run at hand: the Info object, and the
// page script with it filled in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veln {

struct Info {
    bool uninstall = false;
    std::string product;
    std::string version;
    std::string publisher;
    bool machine = false;
    std::string target;  // display text of the install folder
    std::optional<std::string> installed;
    bool already_current = false;
    bool launch_at_finish = false;
    bool resumed = false;
    bool frame = true;
    std::uint64_t files = 0;
    std::uint64_t size = 0;
};

// One compact JSON object, keys in their fixed order, strings escaped only
// where JSON requires it.
std::string to_json(const Info& info);

// The script with every "/*INFO*/" replaced by the JSON text.
std::string fill_script(std::string_view script, std::string_view info_json);

}  // namespace veln
