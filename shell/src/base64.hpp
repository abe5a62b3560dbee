// Base64 (the standard alphabet, padded) of the bodies the host carries.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veln::shell {

std::string base64_encode(std::span<const std::uint8_t> bytes);

// None for text that is not padded base64: a length that is no multiple of
// four, a character outside the alphabet, or padding anywhere but the end.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace veln::shell
