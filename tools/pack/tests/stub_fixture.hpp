// A small 64-bit PE image that passes for the setup stub: one resource
// section holding a version block string "ProductName" = "Veln Setup".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "testing/files.hpp"

namespace veln::test {

inline constexpr std::size_t pe_offset = 64;
inline constexpr std::size_t optional_header = pe_offset + 24;
inline constexpr std::size_t checksum_field = optional_header + 64;
inline constexpr std::size_t certificate_entry = optional_header + 112 + 8 * 4;

inline std::string utf16z(std::string_view ascii) {
    std::string out;
    for (char c : ascii) out += {c, '\0'};
    return out + std::string(2, '\0');
}

// `product` is the version block's product name; `machine` the COFF machine.
inline std::string stub_fixture(std::string_view product = "Veln Setup", std::uint16_t machine = 0x8664) {
    std::string image(1024, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    put_le(image, 60, pe_offset, 4);
    image.replace(pe_offset, 4, std::string("PE\0\0", 4));
    put_le(image, pe_offset + 4, machine, 2);
    put_le(image, pe_offset + 6, 1, 2);     // one section
    put_le(image, pe_offset + 20, 240, 2);  // PE32+ optional header with 16 directories
    put_le(image, optional_header, 0x20B, 2);
    put_le(image, optional_header + 108, 16, 4);
    put_le(image, optional_header + 112 + 8 * 2, 0x1000, 4);  // resources
    put_le(image, optional_header + 112 + 8 * 2 + 4, 512, 4);
    const std::size_t section = optional_header + 240;
    image.replace(section, 5, ".rsrc");
    put_le(image, section + 8, 512, 4);
    put_le(image, section + 12, 0x1000, 4);
    put_le(image, section + 16, 512, 4);
    put_le(image, section + 20, 512, 4);
    const std::string strings =
        utf16z("CompanyName") + utf16z("veln-setup") + utf16z("ProductName") + std::string(2, '\0') + utf16z(product);
    image.replace(512 + 40, strings.size(), strings);
    return image;
}

// The image signed: a certificate table after padding to 8 bytes, named by
// the certificate entry, and a checksum set as signing tools set it.
inline std::string signed_fixture(const std::string& image, std::string_view table = "CERTIFICATE-TABLE-BYTES!") {
    std::string file = image + std::string((8 - image.size() % 8) % 8, '\0');
    put_le(file, certificate_entry, file.size(), 4);
    put_le(file, certificate_entry + 4, table.size(), 4);
    put_le(file, checksum_field, 0x1234567, 4);
    return file + std::string(table);
}

}  // namespace veln::test
