// TOML 1.1 where the reader once went wrong: characters beyond ASCII after a
// line-ending backslash in a multi-line basic string. The documents follow
// the shared TOML test suite's valid/string/start-mb.toml and its neighbours;
// a fault of the reader here ends the test program under the sanitizers.
#include <gtest/gtest.h>

#include <string>
#include <toml++/toml.h>

#include "base/utf.hpp"
#include "config/config.hpp"
#include "config_text.hpp"

namespace veln {
namespace {

// The product name the reader makes of a TOML string value.
std::string product_of(std::string_view value) {
    const std::string text = "product = " + std::string(value) +
                             "\nversion = \"1.0\"\npublisher = \"Acme\"\n"
                             "main_exe = \"foo.exe\"\npayload = \"dist\"\n";
    auto config = read_config(text);
    EXPECT_TRUE(config) << value << ": " << config.error();
    return config ? config->product : std::string("(refused)");
}

TEST(TomlConformance, ReadsTheMultiByteStartOfAString) {
    struct Case {
        std::string_view value;
        std::string_view text;
    };
    const Case cases[] = {
        {"\"§\"", "§"},
        {"'§'", "§"},
        {"\"\"\"§\"\"\"", "§"},
        {"'''§'''", "§"},
        {"\"\"\"\n§\"\"\"", "§"},
        {"'''\n§'''", "§"},
        {"\"\"\"\\\n§\"\"\"", "§"},
        {"\"\"\"\\\n    §\"\"\"", "§"},
        {"\"\"\"a\\\n  é\"\"\"", "aé"},
        {"\"\"\"a\\\r\n\r\n\t😀\"\"\"", "a😀"},
        {"\"\"\"\\  \n\n  日本\"\"\"", "日本"},
        // One character from each range the reader's white-space test faulted on.
        {"\"\"\"\\\n\u00A1\u0499\"\"\"", "\u00A1\u0499"},
        {"\"\"\"\\\n\u2DDE\u31D7\"\"\"", "\u2DDE\u31D7"},
        {"\"\"\"\\\n\uFBC6\uFEFE\"\"\"", "\uFBC6\uFEFE"},
        // Blanks beyond ASCII are text: TOML drops only spaces, tabs and line ends.
        {"\"\"\"\\\n \u00A0x\"\"\"", "\u00A0x"},
        {"\"\"\"\\\n\t\u2000\u3000\uFEFFx\"\"\"", "\u2000\u3000\uFEFFx"},
    };
    for (const auto& c : cases) EXPECT_EQ(product_of(c.value), c.text) << c.value;
}

// Every character beyond ASCII right after a line-ending backslash reads as
// itself (the basic plane whole, the others sampled).
TEST(TomlConformance, KeepsEveryCharacterAfterALineEndingBackslash) {
    for (char32_t c = 0x80; c <= 0x10FFFF; c += c < 0x10000 ? 1 : 0x3FF) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        std::string character;
        append_utf8(character, c);
        const std::string text = "s = \"\"\"\\\n" + character + "\"\"\"\n";
        const auto document = toml::parse(text);
        ASSERT_TRUE(document) << std::hex << static_cast<std::uint32_t>(c);
        ASSERT_EQ(document["s"].value_or(std::string()), character) << std::hex << static_cast<std::uint32_t>(c);
    }
}

// Escapes TOML does not have, whichever character follows the backslash.
TEST(TomlConformance, RefusesABackslashBeforeACharacterBeyondAscii) {
    const char* documents[] = {
        "x = \"\"\"a\\é\"\"\"",    "x = \"\"\"a\\\u00A0\n\"\"\"", "x = \"\"\"a\\ \u00A0\n\"\"\"",
        "x = \"\"\"a\\ é\n\"\"\"", "x = \"\"\"a\\\u2028b\"\"\"",  "x = \"a\\\u3000\"",
    };
    for (const char* text : documents) {
        const std::string message = test::parse_error(text);
        EXPECT_TRUE(message.starts_with("line 1: Error while parsing string: ")) << text << ": " << message;
    }
}

}  // namespace
}  // namespace veln
