// What the scan before the TOML reader refuses, and what it must let through.
#include <gtest/gtest.h>

#include <string>
#include <toml++/toml.h>

#include "config/toml_guard.hpp"
#include "config_text.hpp"

namespace veln {
namespace {

// Forwards to the shared helper, so each expected message below is compared whole, including its
// "line N: " prefix.
std::string error_of(std::string_view text) { return test::parse_error(text); }

// Pairs an input text with the exact message it must be refused with.
struct Case {
    std::string toml;
    std::string message;
};

// TOML 1.1 refuses these, though the reader alone would take them.
TEST(ConfigGuard, RefusesWhatTomlDoesNotAllow) {
    // The message is split so each case can splice in the character the scan stops at: "a+b = 1"
    // gives bare + "+" + bare_end.
    const std::string bare = "Error while parsing key: bare keys may only hold A-Z, a-z, 0-9, '_' and '-', saw '";
    const std::string bare_end = "' (put the key in quotes to use other characters)";
    const Case cases[] = {
        {"a+b = 1", "line 1: " + bare + "+" + bare_end},
        {"+ = 1", "line 1: " + bare + "+" + bare_end},
        {"\n\nproduct = \"x\"\nprodükt = 1", "line 4: " + bare + "ü" + bare_end},
        {"é = 1", "line 1: " + bare + "é" + bare_end},
        {"a.é = 1", "line 1: " + bare + "é" + bare_end},
        {"[window]\n[wïndow]", "line 2: " + bare + "ï" + bare_end},
        {"[[rün]]", "line 1: " + bare + "ü" + bare_end},
        {"window = { ä = 1 }", "line 1: " + bare + "ä" + bare_end},
        {"x = 0x1p3", "line 1: Error while parsing value: hexadecimal floats such as '0x1p3' are not part of TOML"},
        {"x = [1,\n  -0x1.8P+1]",
         "line 2: Error while parsing value: hexadecimal floats such as '-0x1.8P+1' are not part of TOML"},
        {"x = 1\u00A0",
         "line 1: Error while parsing value: unexpected character '\u00A0' (only strings and "
         "comments may hold characters beyond ASCII)"},
        {"x =\u3000\"y\"",
         "line 1: Error while parsing value: unexpected character '\u3000' (only strings and "
         "comments may hold characters beyond ASCII)"},
        {"x = tru€",
         "line 1: Error while parsing value: unexpected character '€' (only strings and comments may "
         "hold characters beyond ASCII)"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.toml), c.message) << c.toml;
}

// Inputs on which the reader faults (an assertion in a Debug build,
// undefined behaviour otherwise) are refused before it sees them; a fault
// here ends the test program.
TEST(ConfigGuard, RefusesWhatTheReaderFaultsOn) {
    // The stopping character is quoted last, and a line feed or carriage return appears escaped as
    // \n or \r.
    const std::string header =
        "Error while parsing table header: expected bare key starting character or string "
        "delimiter, saw '";
    // Header cases stop at the first character after "[" or "[[" that cannot begin a key, a line
    // end included. Array cases close with "}" where a value or "]" must stand, and date-time
    // cases leave the hour incomplete.
    const Case cases[] = {
        {"[.]", "line 1: " + header + ".'"},
        {"[ .a]", "line 1: " + header + ".'"},
        {"[[.]]", "line 1: " + header + ".'"},
        {"[[[a]]]", "line 1: " + header + "['"},
        {"[=]", "line 1: " + header + "='"},
        {"[#]", "line 1: " + header + "#'"},
        {"product = \"x\"\n[\n", "line 2: " + header + "\\n'"},
        {"[\r\n", "line 1: " + header + "\\r'"},
        {"x = [}", "line 1: Error while parsing array: expected value or closing ']', saw '}'"},
        {"x = [\n  1,\n  }", "line 3: Error while parsing array: expected value or closing ']', saw '}'"},
        {"x = 1979-05-27T:00", "line 1: Error while parsing date-time: expected 2-digit hour, saw ':'"},
        {"x = 1979-05-27t_7:00", "line 1: Error while parsing date-time: expected 2-digit hour, saw '_'"},
        {"x = 1979-05-27 0\n", "line 1: Error while parsing date-time: expected a 2-digit hour after the blank"},
        {"x = [1979-05-27 0]", "line 1: Error while parsing date-time: expected a 2-digit hour after the blank"},
        {"x = 1979-05-27 07:0é",
         "line 1: Error while parsing value: unexpected character 'é' (only strings and "
         "comments may hold characters beyond ASCII)"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.toml), c.message) << c.toml;

    // Neither a lone "[" at the end nor "[a.]" reaches the fault; the reader
    // refuses them with its own text.
    for (const char* text : {"[", "[a.]", "[ ]", "x = [,]", "[ [a]]"}) {
        // These inputs are left to the reader, so only the shared prefix of its message is
        // checked.
        const std::string message = error_of(text);
        EXPECT_TRUE(message.starts_with("line 1: Error while parsing")) << text << ": " << message;
    }
}

// A fault of the reader's own in the statements before a refused construct
// comes first.
TEST(ConfigGuard, LetsAnEarlierSyntaxErrorComeFirst) {
    const std::string message = error_of("a = 1\na = 2\nb+c = 3\n");
    EXPECT_TRUE(message.starts_with("line 2: Error while parsing")) << message;
    EXPECT_EQ(error_of("a = 1\n[.]\na = 2\n"),
              "line 2: Error while parsing table header: expected bare key starting character or string delimiter, "
              "saw '.'");
}

// Valid TOML 1.1, with characters beyond ASCII wherever they may stand: the
// scan refuses none of it, and the reader reads it.
TEST(ConfigGuard, LetsValidTomlThrough) {
    // The texts exercise forms the scan must not mistake: a byte order mark, quoted non-ASCII
    // keys, backslashes in literal strings, the \e and \x escapes, runs of quotes against closing
    // delimiters, and many number and date-time forms. They also include inline tables spread over
    // several lines with trailing commas, blanks around header dots, and CRLF line ends.
    const char* documents[] = {
        "\xEF\xBB\xBF# café ☕\nkey = \"é\" # ü\n",
        "\"x+y\" = 1\n'ä' = 2\n\"é\".'ö'.plain-key_9 = 3\n[\"ü\".'ß']\n[[\"ñ\"]]\n",
        "s = 'C:\\ä\\'\nm = '''\nä'''\nq = \"\\\"\\\\ \\u00E9 \\e \\x41\"\n",
        "ml = \"\"\"\nLine é\\\n   \\u00E9 and \\\n\n   next\"\"\"\n",
        "t1 = \"\"\"\"This,\" she said, \"is just a pointless statement.\"\"\"\"\n"
        "t2 = ''''That,' she said, 'is still pointless.''''\n"
        "t3 = '''Here are fifteen quotation marks: \"\"\"\"\"\"\"\"\"\"\"\"\"\"\"'''\n"
        "t4 = \"Here are fifteen apostrophes: '''''''''''''''\"\n"
        "t5 = \"\"\"\"\"\"\nt6 = ''''''\n",
        "i = [0x1F, 0o17, 0b101, +1_000, -0, 1e3, 1.5E-3, -inf, nan, 0xDEAD_beef]\n",
        "d = [1979-05-27, 07:32, 07:32:00.5, 1979-05-27 07:32, 1979-05-27T07:32:00-07:00, 1979-05-27t07:32Z]\n",
        "it = {\n  a = 1, # é\n  b = [\n    2,\n  ],\n  \"c\" = { d = \"ü\" },\n}\n",
        "[a]\n[a.b]\nc = 1\n[[x]]\n[[x]]\ny = [ { z = 1 }, [ 'é' ] ]\n",
        "e = \"\"\n[ t . u ]\n[[ v . w ]]\n",
        "win = 1\r\nmac = \"a\"\r\n[tab]\r\n",
    };
    for (const char* text : documents) {
        // The streamed text is built only when the expectation fails, so the arrow reaches a
        // refusal that is known to be present.
        EXPECT_FALSE(toml_refusal(text)) << text << ": " << toml_refusal(text)->message;
        // The reader must also accept each text; error() is reached only when it does not.
        const auto parsed = toml::parse(text);
        EXPECT_TRUE(parsed) << text << ": " << parsed.error().description();
    }
}

// Joins n copies of part with the separator only between them: repeated("a", 3) is "a.a.a",
// repeated("[", 3, "") is "[[[", and n of 0 gives an empty string.
std::string repeated(std::string_view part, std::size_t n, std::string_view separator = ".") {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += std::string(i ? separator : "") + std::string(part);
    return out;
}

// The reader walks and frees the document recursively, a call per level of
// nesting; each part of a dotted key is a level. Past 256 levels the scan
// refuses the file, wherever the levels come from.
TEST(ConfigGuard, BoundsTheDepthOfNesting) {
    const std::string deep = ": more than 256 levels of nesting (each part of a dotted key is a level)";
    const std::string key = "Error while parsing key" + deep;
    const std::string array = "Error while parsing array" + deep;
    // These cases pair at the bound with the accepted texts below. A header of 256 parts reads but
    // one of 257 is refused. An array-of-tables header of 255 parts reads but one of 256 is
    // refused, so it counts one level beyond its parts. Levels add across lines: a 200-part header
    // with a 56-part key below it reads, but not with 57. Nested arrays read 256 deep when empty,
    // but not with a value inside.
    const Case cases[] = {
        {"[" + repeated("zz", 40000) + "]\n", "line 1: " + key},
        {"product = \"x\"\n" + repeated("a", 100000) + " = 1\n", "line 2: " + key},
        {"[" + repeated("a", 257) + "]", "line 1: " + key},
        {"[[" + repeated("a", 256) + "]]", "line 1: " + key},
        {"[" + repeated("a", 200) + "]\n\n" + repeated("'b'", 57) + " = 1", "line 3: " + key},
        {"[[" + repeated("a", 100) + "]]\n" + repeated("\"b\"", 156) + " = 1", "line 2: " + key},
        {"x = { " + repeated("a", 300) + " = 1 }", "line 1: " + key},
        {"x = [{ " + repeated("a", 127) + " = [{ " + repeated("b", 127) + " = 1 }] }]", "line 1: " + key},
        {"x = " + repeated("[", 256, "") + "1" + repeated("]", 256, ""), "line 1: " + array},
        {"x = " + repeated("[", 257, "") + repeated("]", 257, ""), "line 1: " + array},
        {"x = [\n" + repeated("{ a = [", 128, "") + repeated("] }", 128, "") + "]", "line 2: " + key},
    };
    // Some inputs run to about 200000 characters, so a failure prints only the first 80.
    for (const auto& c : cases) EXPECT_EQ(error_of(c.toml), c.message) << c.toml.substr(0, 80);

    // 256 levels read.
    const std::string documents[] = {
        "[" + repeated("a", 256) + "]",
        "[[" + repeated("a", 255) + "]]",
        "[" + repeated("a", 200) + "]\n" + repeated("b", 56) + " = 1",
        "x = [{ " + repeated("a", 126) + " = [{ " + repeated("b", 127) + " = 1 }] }]",
        "x = " + repeated("[", 255, "") + "1" + repeated("]", 255, ""),
        "x = " + repeated("[", 256, "") + repeated("]", 256, ""),
    };
    // Each text sits exactly at the bound and must pass both the scan and the reader.
    for (const auto& text : documents) {
        EXPECT_FALSE(toml_refusal(text)) << text.substr(0, 80) << ": " << toml_refusal(text)->message;
        const auto parsed = toml::parse(text);
        EXPECT_TRUE(parsed) << text.substr(0, 80) << ": " << parsed.error().description();
    }
}

}  // namespace
}  // namespace veln
