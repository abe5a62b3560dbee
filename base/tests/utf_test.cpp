/*
 * Checks the UTF conversions against hand-built tables: malformed UTF-8 with the exact run of
 * replacement characters, well-formed edge code points, and wide text with unpaired surrogates.
 * Each UTF-8 input goes through is_utf8, widen, repaired_utf8 and utf8_lossy, and on Windows
 * path_from_utf8, so that all entry points must agree.
 */
#include "base/utf.hpp"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <string_view>

namespace veln {
namespace {

// The wide form of the code points: UTF-16 where wchar_t has 16 bits.
std::wstring wide(std::u32string_view code_points) {
    std::wstring out;
    for (const char32_t cp : code_points) {
        // A code point from 0x10000 becomes a surrogate pair: 0x10FFFF − 0x10000 = 0xFFFFF, which
        // gives 0xD800 + 0x3FF = 0xDBFF and 0xDC00 + 0x3FF = 0xDFFF.
        if (sizeof(wchar_t) == 2 && cp >= 0x10000) {
            out += static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<wchar_t>(cp);
        }
    }
    return out;
}

// Writes two uppercase digits and a blank for each byte, so the byte 0xC3 becomes "C3 " in the
// trace.
std::string hex(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        static constexpr char digits[] = "0123456789ABCDEF";
        out += digits[static_cast<unsigned char>(c) >> 4];
        out += digits[static_cast<unsigned char>(c) & 15];
        out += ' ';
    }
    return out;
}

// Every malformed sequence becomes U+FFFD, one for each maximal part of a
// valid sequence and one for each other byte, in every entry that reads
// UTF-8; the bytes around it stay.
TEST(Utf8, MalformedSequencesBecomeReplacementCharacters) {
    // A lead byte with a continuation it cannot take stands alone: E0 must be followed by A0 to
    // BF, so E0 80 AF gives three replacements. F0 9F before C3 A9 is one cut-short prefix, one
    // replacement, followed by a valid U+E9.
    constexpr char32_t r = 0xFFFD;
    const struct {
        const char* what;
        std::string bytes;
        std::u32string code_points;
    } cases[] = {
        {"overlong two bytes", "a\xC0\xAF", {U'a', r, r}},
        {"overlong two bytes, the last such lead", "\xC1\xBF", {r, r}},
        {"overlong three bytes", "\xE0\x80\xAF", {r, r, r}},
        {"overlong three bytes, the highest", "\xE0\x9F\xBF", {r, r, r}},
        {"overlong four bytes", "\xF0\x80\x80\xAF", {r, r, r, r}},
        {"overlong four bytes, the highest", "\xF0\x8F\xBF\xBF", {r, r, r, r}},
        {"high surrogate", "\xED\xA0\x80", {r, r, r}},
        {"low surrogate", "\xED\xBF\xBF", {r, r, r}},
        {"surrogate pair as two sequences", "\xED\xA0\xBD\xED\xB8\x80", {r, r, r, r, r, r}},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", {r, r, r, r}},
        {"lead byte beyond U+10FFFF", "\xF5\x80\x80\x80", {r, r, r, r}},
        {"lead bytes FE and FF", "\xFE\xFF", {r, r}},
        {"lone continuation", "\x80z", {r, U'z'}},
        {"two bytes cut short", "\xC3", {r}},
        {"three bytes cut short", "\xE2\x82", {r}},
        {"four bytes cut short", "\xF0\x9F\x98", {r}},
        {"cut short before a letter", "\xE2\x82q", {r, U'q'}},
        {"cut short before another lead", "\xF0\x9F\xC3\xA9", {r, 0xE9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + hex(c.bytes));
        EXPECT_FALSE(is_utf8(c.bytes));
        EXPECT_EQ(widen(c.bytes), wide(c.code_points));
        const std::string repaired = repaired_utf8(c.bytes);
        EXPECT_TRUE(is_utf8(repaired));
        // The repaired bytes must be valid, and must equal the expected code points converted back
        // to UTF-8.
        EXPECT_EQ(repaired, utf8_lossy(wide(c.code_points)));
#ifdef _WIN32
        // This check runs only in the Windows build, where a path's native form is wide text.
        EXPECT_EQ(path_from_utf8(c.bytes).native(), wide(c.code_points));
#endif
    }
}

// The edges of each sequence length and around the surrogates are sound.
TEST(Utf8, WellFormedEdgesPassUnchanged) {
    const struct {
        std::string bytes;
        char32_t code_point;
    } cases[] = {
        {std::string(1, '\0'), 0x0},
        {"\x7F", 0x7F},
        {"\xC2\x80", 0x80},
        {"\xDF\xBF", 0x7FF},
        {"\xE0\xA0\x80", 0x800},
        {"\xED\x9F\xBF", 0xD7FF},
        {"\xEE\x80\x80", 0xE000},
        {"\xEF\xBF\xBD", 0xFFFD},
        {"\xEF\xBF\xBF", 0xFFFF},
        {"\xF0\x90\x80\x80", 0x10000},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(hex(c.bytes));
        const std::wstring expected = wide(std::u32string(1, c.code_point));
        EXPECT_TRUE(is_utf8(c.bytes));
        EXPECT_EQ(widen(c.bytes), expected);
        EXPECT_EQ(repaired_utf8(c.bytes), c.bytes);
        EXPECT_EQ(utf8_lossy(expected), c.bytes);
        // Code points from 0x10000 take two UTF-16 units; the rest take one.
        EXPECT_EQ(utf16_length(c.bytes), c.code_point >= 0x10000 ? 2u : 1u);
    }
}

// Wide text back to UTF-8: an unpaired surrogate becomes U+FFFD.
TEST(Utf8, UnpairedSurrogatesInWideText) {
    const std::string r = "\xEF\xBF\xBD";
    const struct {
        const char* what;
        std::wstring text;
        std::string lossy;
    } cases[] = {
        {"high alone", {L'a', wchar_t(0xD800), L'b'}, "a" + r + "b"},
        {"high at the end", {L'a', wchar_t(0xDBFF)}, "a" + r},
        {"low alone", {wchar_t(0xDC00), L'b'}, r + "b"},
        {"two highs", {wchar_t(0xD800), wchar_t(0xD800), wchar_t(0xDC00)}, r + "\xF0\x90\x80\x80"},
        {"low before high", {wchar_t(0xDFFF), wchar_t(0xDBFF)}, r + r},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(utf8_lossy(c.text), c.lossy);
    }
#if WCHAR_MAX > 0xFFFF
    // Where wchar_t holds more than 16 bits, a value above 0x10FFFF also becomes the replacement
    // character.
    const std::wstring beyond{wchar_t(0x110000)};
    EXPECT_EQ(utf8_lossy(beyond), r);
#endif
}

}  // namespace
}  // namespace veln
