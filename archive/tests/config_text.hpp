// Texts the configuration tests share.
#pragma once

#include <string>
#include <string_view>

#include "config/config.hpp"

namespace veln::test {

// The five required keys, on lines 1 to 5.
inline constexpr std::string_view required_keys = R"(product = "Foo"
version = "1.0"
publisher = "Acme"
main_exe = "foo.exe"
payload = "dist"
)";

// Config::parse's message, or "(parsed)".
inline std::string parse_error(std::string_view text) {
    auto config = Config::parse(text);
    return config ? "(parsed)" : config.error();
}

}  // namespace veln::test
