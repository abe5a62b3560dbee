// Config::parse on arbitrary bytes: every input ends in a Config or a message.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)veln::Config::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
