/*
 * Converts between UTF-8, wide text and code points, all through one UTF-8 decoder that turns each
 * malformed sequence into U+FFFD. widen and is_utf8 drive that decoder, while utf8_lossy joins
 * surrogate pairs and replaces strays. repaired_utf8 chains the two directions, and path_text and
 * path_from_utf8 choose the wide or byte form by platform.
 */
#include "base/utf.hpp"

#include <cstdint>

namespace veln {

namespace {

constexpr char32_t replacement = 0xFFFD;

// Decodes one code point at `i`, advancing `i`; a malformed sequence yields
// U+FFFD and consumes its longest valid prefix (at least one byte).
char32_t decode_utf8(std::string_view s, std::size_t& i) {
    // Requires i < s.size(). Lead bytes 80..C1 and F5..FF start no valid sequence and are replaced
    // after consuming one byte. Starting the two-byte forms at C2 excludes their overlong
    // encodings.
    const auto b0 = static_cast<std::uint8_t>(s[i++]);
    if (b0 < 0x80) return b0;
    int extra = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        extra = 1, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        extra = 2, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        extra = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
        return replacement;
    }
    for (int k = 0; k < extra; ++k) {
        if (i >= s.size()) return replacement;
        const auto b = static_cast<std::uint8_t>(s[i]);
        // A missing or non-continuation byte is not consumed, so the next call decodes it as its
        // own character: C3 41 gives U+FFFD, then 'A'.
        if ((b & 0xC0) != 0x80) return replacement;
        const char32_t next = (cp << 6) | (b & 0x3F);
        // Reject overlong forms, surrogates and values past U+10FFFF as soon
        // as the prefix shows them.
        if (k == 0 && ((extra == 2 && ((b0 == 0xE0 && b < 0xA0) || (b0 == 0xED && b > 0x9F))) ||
                       (extra == 3 && ((b0 == 0xF0 && b < 0x90) || (b0 == 0xF4 && b > 0x8F)))))
            return replacement;
        cp = next;
        ++i;
    }
    return cp < min ? replacement : cp;
}

}  // namespace

bool is_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t start = i;
        const char32_t cp = decode_utf8(bytes, i);
        // A literal U+FFFD is fine; a decoded replacement is not.
        if (cp == replacement && !(i - start == 3 && bytes.substr(start, 3) == "\xEF\xBF\xBD")) return false;
    }
    return true;
}

std::size_t utf16_length(std::string_view utf8) {
    std::size_t units = 0;
    for (const char c : utf8) {
        const auto b = static_cast<std::uint8_t>(c);
        // Every byte but a continuation starts a character; four-byte ones need a surrogate pair.
        units += (b & 0xC0) != 0x80;
        // For é€😀, the bytes C3 A9, E2 82 AC and F0 9F 98 80 count 1, 1 and 1 + 1, for a total of
        // 4.
        units += b >= 0xF0;
    }
    return units;
}

void append_utf8(std::string& out, char32_t cp) {
    // The branch depends on the value. 0xE9 is below 0x800 and gives 0xC0 | 0x3, 0x80 | 0x29,
    // which is C3 A9. The four-byte branch takes every value from 0x10000 up, and its form is
    // valid only up to 0x10FFFF.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::wstring widen(std::string_view utf8) {
    std::wstring out;
    // UTF-8 text never has fewer bytes than its wide form has units, so this reserve covers the
    // whole result.
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const char32_t cp = decode_utf8(utf8, i);
        if constexpr (sizeof(wchar_t) == 2) {
            // 0x1F600 - 0x10000 is 0xF600. Its high ten bits, 0x3D, give D83D, and its low ten
            // bits, 0x200, give DE00.
            if (cp >= 0x10000) {
                out += static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
                out += static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
                continue;
            }
        }
        out += static_cast<wchar_t>(cp);
    }
    return out;
}

std::string utf8_lossy(std::wstring_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        auto cp = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(wide[i]));
        // A high surrogate is joined only with a low one right after it. A high surrogate left
        // unpaired, a lone low surrogate, or a value past 0x10FFFF from a four-byte wchar_t
        // becomes U+FFFD.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < wide.size()) {
            const auto low = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(wide[i + 1]));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = replacement;
        append_utf8(out, cp);
    }
    return out;
}

std::string repaired_utf8(std::string_view bytes) {
    // Valid input is returned byte for byte. Otherwise widen replaces each malformed sequence and
    // utf8_lossy encodes the result; the decoder rejects encoded surrogates, so none reach it.
    if (is_utf8(bytes)) return std::string(bytes);
    return utf8_lossy(widen(bytes));
}

// On Windows the native form is wide and goes through utf8_lossy. Elsewhere the native bytes are
// returned as they stand, valid or not.
std::string path_text(const Path& path) {
#ifdef _WIN32
    return utf8_lossy(path.native());
#else
    return path.native();
#endif
}

Path path_from_utf8(std::string_view utf8) {
#ifdef _WIN32
    return Path(widen(utf8));
#else
    return Path(std::string(utf8));
#endif
}

}  // namespace veln
