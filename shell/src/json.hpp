// The JSON value of every payload between page and stub; keys keep their order.
#pragma once

#include <nlohmann/json.hpp>

namespace veln::shell {

using Json = nlohmann::ordered_json;

}  // namespace veln::shell
