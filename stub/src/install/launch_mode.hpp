// How a finished install may start the product.
#pragma once

#include <cstdint>

namespace veln {

enum class LaunchMode : std::uint8_t {
    Direct = 0,      // this process starts it
    ByParent = 1,    // an elevated copy leaves it to its waiting, non-elevated parent
    LeftToUser = 2,  // a copy started as administrator does not start it
};

}  // namespace veln
