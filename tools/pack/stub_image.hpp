// The setup stub as the packer takes it: checked to be the stub, and the
// head every installer and uninstaller form it makes begins with.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/io_error.hpp"

namespace veln::pack {

struct StubImage {
    // The stub without a certificate table, so that the container can follow
    // the image and the finished file can be signed as a whole.
    std::vector<std::uint8_t> head;
    // The stub carried a certificate table, dropped from `head`.
    bool was_signed = false;
};

// Checks the bytes of a stub: a 64-bit PE image whose version block names
// "Veln Setup". `certificate_table` is where the file's certificate table
// begins when one ends the file; it is cut off and the image's certificate
// entry and checksum are made to match. The message says what is wrong.
std::expected<StubImage, std::string> stub_image(std::vector<std::uint8_t> bytes,
                                                 std::optional<std::uint64_t> certificate_table);

// Reads and checks the stub at `path`; refuses an installer (a file that
// already carries a payload) as well as anything that is not the stub.
IoResult<StubImage> read_stub(const std::filesystem::path& path);

// The PE checksum of an image, its checksum field at `field` left out.
std::uint32_t pe_checksum(std::span<const std::uint8_t> image, std::size_t field);

}  // namespace veln::pack
