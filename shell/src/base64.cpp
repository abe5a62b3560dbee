/*
 * Encodes bytes as padded standard base64 and decodes such text back. Encoding packs each three
 * bytes into a 24-bit group and emits four 6-bit digits, padding a final one or two bytes with
 * '='. Decoding turns characters back into digit values through a 256-entry table built at compile
 * time from the alphabet, so any character outside it, '=' included, is rejected.
 */
#include "shell/base64.hpp"

#include <array>

namespace veln::shell {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t not_a_digit = 0xff;

// Every byte value not in the alphabet maps to not_a_digit.
constexpr std::array<std::uint8_t, 256> digit_values = [] {
    std::array<std::uint8_t, 256> values{};
    values.fill(not_a_digit);
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    return values;
}();

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string text;
    // Exact output length: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6) text += alphabet[group >> shift & 0x3f];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // A final single byte 0x4d gives group 0x4d0000, digits 19 and 16, and so "TQ==".
        const std::uint32_t group = std::uint32_t{bytes[i]} << 16 | (rest == 2 ? std::uint32_t{bytes[i + 1]} << 8 : 0u);
        text += alphabet[group >> 18 & 0x3f];
        text += alphabet[group >> 12 & 0x3f];
        text += rest == 2 ? alphabet[group >> 6 & 0x3f] : '=';
        text += '=';
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    // Text reaching here is empty or at least four long, so text[size - 2] exists; empty text
    // decodes to no bytes.
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // Only the last group may be short, so '=' anywhere else meets the table and fails.
        const std::size_t digits = last ? 4 - padding : 4;
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            std::uint8_t value = 0;
            // Padded positions count as zero: "TQ==" has 2 digits, group 0x4d0000, and yields the
            // one byte 0x4d.
            if (k < digits) {
                value = digit_values[static_cast<unsigned char>(text[i + k])];
                if (value == not_a_digit) return std::nullopt;
            }
            group = group << 6 | value;
        }
        bytes.push_back(static_cast<std::uint8_t>(group >> 16));
        // Two digits carry one byte, three carry two, four carry three.
        if (digits > 2) bytes.push_back(static_cast<std::uint8_t>(group >> 8));
        if (digits > 3) bytes.push_back(static_cast<std::uint8_t>(group));
    }
    return bytes;
}

}  // namespace veln::shell
