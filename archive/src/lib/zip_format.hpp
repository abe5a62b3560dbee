// The ZIP format as this room's reader and writer both see it: the records'
// signatures and sizes, the flags and methods, and little-endian fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace veln {

constexpr std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
constexpr std::uint32_t le32(const std::uint8_t* p) {
    return le16(p) | (static_cast<std::uint32_t>(le16(p + 2)) << 16);
}
constexpr std::uint64_t le64(const std::uint8_t* p) {
    return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

// Appends the `width` low bytes of `value`, the least significant first.
inline void append_le(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace veln

namespace veln::zip {

inline constexpr std::uint32_t local_signature = 0x04034b50;
inline constexpr std::uint32_t central_signature = 0x02014b50;
inline constexpr std::uint32_t end_signature = 0x06054b50;
inline constexpr std::uint32_t zip64_end_signature = 0x06064b50;
inline constexpr std::uint32_t zip64_locator_signature = 0x07064b50;

inline constexpr std::size_t local_header_size = 30;
inline constexpr std::size_t central_header_size = 46;
inline constexpr std::size_t end_record_size = 22;
inline constexpr std::size_t zip64_locator_size = 20;
inline constexpr std::size_t zip64_end_record_size = 56;
inline constexpr std::size_t max_comment = 0xFFFF;

// Where a local header holds the CRC-32, followed by the two sizes.
inline constexpr std::size_t local_crc_offset = 14;

inline constexpr std::uint16_t flag_encrypted = 1u << 0;
inline constexpr std::uint16_t flag_utf8 = 1u << 11;
inline constexpr std::uint16_t method_stored = 0;
inline constexpr std::uint16_t method_deflate = 8;
// The versions needed to extract: deflate, and ZIP64 records.
inline constexpr std::uint16_t version_deflate = 20;
inline constexpr std::uint16_t version_zip64 = 45;

inline constexpr std::uint16_t zip64_extra_id = 0x0001;
// A size, offset or count of all ones stands for one in the ZIP64 records.
inline constexpr std::uint32_t zip64_marker = 0xFFFFFFFF;
inline constexpr std::uint16_t zip64_count_marker = 0xFFFF;

}  // namespace veln::zip
