// What a step ends with: success, or the message that tells why not.
#pragma once

#include <expected>
#include <string>

namespace veln {

using RunResult = std::expected<void, std::string>;

}  // namespace veln
