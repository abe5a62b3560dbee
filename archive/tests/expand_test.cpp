#include "config/expand.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/unicode.hpp"
#include "base/utf.hpp"

namespace veln {
namespace {

// The expansion's value, or "error: " and its message, for one-line tables.
std::string run(std::string_view templ, std::initializer_list<Variable> variables) {
    auto out = expand(templ, variables);
    return out ? *out : "error: " + out.error();
}

TEST(Expand, ReplacesPlaceholdersFromTheList) {
    const struct {
        const char* templ;
        const char* want;
    } cases[] = {
        {"", ""},
        {"no braces } at all", "no braces } at all"},
        {"{product}", "Foo"},
        {"{target}\\{product}.exe", "C:\\x\\Foo.exe"},
        {"a}b{target}c", "a}bC:\\xc"},
        // Values are inserted as they are, never scanned again.
        {"{value}", "{payload} and {"},
        // The first of two variables of one name wins.
        {"{twice}", "first"},
        {"{Product}", "error: unknown placeholder {Product} in \"{Product}\""},
        {"{}", "error: unknown placeholder {} in \"{}\""},
        {"{{target}}", "error: unknown placeholder {{target} in \"{{target}}\""},
        {"{target", "error: unclosed { in \"{target\""},
        // The message shows the whole template, also past replaced placeholders.
        {"{target}\\x{", "error: unclosed { in \"{target}\\\\x{\""},
        {"{target}\\{nope}", "error: unknown placeholder {nope} in \"{target}\\\\{nope}\""},
        {"\"{nope}\"", "error: unknown placeholder {nope} in \"\\\"{nope}\\\"\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(c.templ, {{"product", "Foo"},
                                {"target", "C:\\x"},
                                {"value", "{payload} and {"},
                                {"twice", "first"},
                                {"twice", "second"}}),
                  c.want)
            << c.templ;
}

TEST(Expand, MatchesNamesWithCase) {
    EXPECT_EQ(run("{a}{A}", {{"A", "upper"}, {"a", "lower"}}), "lowerupper");
    EXPECT_EQ(run("{a}", {}), "error: unknown placeholder {a} in \"{a}\"");
}

TEST(Expand, RefusesResultsLongerThanWindowsTakes) {
    const std::string limit = std::to_string(max_expansion);
    const auto too_long = [&](const std::string& templ) {
        return "error: " + quoted(templ) + " expands to more than " + limit + " characters";
    };
    const std::string up_to = std::string(max_expansion - 1, 'a');
    // Counted in UTF-16 units: é is one, 😀 two.
    const std::string accents = [] {
        std::string out;
        for (std::size_t i = 0; i < max_expansion; ++i) out += "\xC3\xA9";
        return out;
    }();
    const struct {
        std::string templ;
        std::string value;
        std::string want;
    } cases[] = {
        {up_to + "{v}", "b", up_to + "b"},
        {up_to + "{v}", "bc", too_long(up_to + "{v}")},
        {up_to + "bc", "", too_long(up_to + "bc")},
        {"{v}", accents, accents},
        {"{v}{v}", std::string(max_expansion / 2, 'x') + "\xF0\x9F\x98\x80", too_long("{v}{v}")},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.templ, {{"v", c.value}}), c.want) << c.templ.size();

    // A megabyte placed a hundred thousand times fails at once, at the bound.
    std::string templ;
    for (int i = 0; i < 100000; ++i) templ += "{product}";
    EXPECT_EQ(run(templ, {{"product", std::string(1 << 20, 'P')}}), too_long(templ));
}

TEST(EscapeControls, WritesControlsVisiblyAndLeavesTheRest) {
    const struct {
        std::string text;
        std::string want;
    } cases[] = {
        {"", ""},
        {"C:\\x \"q\" 'é' 東京", "C:\\x \"q\" 'é' 東京"},
        {std::string("payload/a\0b", 11), "payload/a\\0b"},
        {"\t\r\n\x01\x1b\x7f", "\\t\\r\\n\\u{1}\\u{1b}\\u{7f}"},
        {"a\xC2\x85z\xC2\x9F\xC2\xA0", "a\\u{85}z\\u{9f}\xC2\xA0"},
        // Bytes that are not UTF-8 stay as they are.
        {"\xC2", "\xC2"},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_controls(c.text), c.want) << quoted(c.text);
}

TEST(Quoted, WritesEscapesForWhatIsNotPlainlyVisible) {
    const struct {
        const char* text;
        const char* want;
    } cases[] = {
        {"", R"("")"},
        {"plain 'single' quotes", R"("plain 'single' quotes")"},
        {"{programfiles}\\{product}", R"("{programfiles}\\{product}")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"\t\r\n", R"("\t\r\n")"},
        {"\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},
        // Printable characters beyond ASCII stay as they are.
        {"Grüße 東京 😀", "\"Grüße 東京 😀\""},
        // A combining mark extends a grapheme; a lone one too.
        {"e\xCC\x81", R"("e\u{301}")"},
        // No-break space, zero-width space, line separator, soft hyphen,
        // private use, an unassigned code point.
        {"\xC2\xA0\xE2\x80\x8B\xE2\x80\xA8\xC2\xAD\xEE\x80\x80\xCD\xB8",
         R"("\u{a0}\u{200b}\u{2028}\u{ad}\u{e000}\u{378}")"},
        // The zero-width joiner and variation selectors extend graphemes.
        {"\xE2\x80\x8D\xEF\xB8\x8F", R"("\u{200d}\u{fe0f}")"},
    };
    for (const auto& c : cases) EXPECT_EQ(quoted(std::string_view(c.text)), c.want) << c.text;
    EXPECT_EQ(quoted(std::string_view("a\0b", 3)), R"("a\0b")");
}

TEST(Quoted, TakesStringsAndPaths) {
    const std::string text = "C:\\x";
    EXPECT_EQ(quoted(text), R"("C:\\x")");
    EXPECT_EQ(quoted(path_from_utf8("bin\\ä.exe")), R"("bin\\ä.exe")");
}

TEST(Quoted, WritesAnUnpairedSurrogateOfWideText) {
    if constexpr (sizeof(wchar_t) == 2) {
        const wchar_t wide[] = {L'a',
                                static_cast<wchar_t>(0xD800),
                                L'b',
                                static_cast<wchar_t>(0xD83D),
                                static_cast<wchar_t>(0xDE00),
                                static_cast<wchar_t>(0xDC00)};
        EXPECT_EQ(quoted(std::wstring_view(wide, 6)), "\"a\\u{d800}b😀\\u{dc00}\"");
    } else {
        const wchar_t wide[] = {L'a', static_cast<wchar_t>(0xD800), L'b', static_cast<wchar_t>(0x1F600)};
        EXPECT_EQ(quoted(std::wstring_view(wide, 4)), "\"a\\u{d800}b😀\"");
    }
}

TEST(Unicode, TrimsWhiteSpaceAndLowersByTheUnicodeRules) {
    EXPECT_EQ(trim_white_space(" \t\xE3\x80\x80 Web\xC2\xA0rule\xE2\x80\xA9 "), "Web\xC2\xA0rule");
    EXPECT_EQ(trim_white_space(" \xE2\x80\x8B "), "\xE2\x80\x8B");  // zero-width space is no white space
    EXPECT_EQ(trim_white_space("\xC2\x85\xE2\x80\xA8"), "");

    const struct {
        const char* text;
        const char* want;
    } cases[] = {
        {"WEB Rule", "web rule"},
        {"ÄÖÜ ΣΑΣ", "äöü σας"},  // final sigma at a word's end only
        {"Σ", "σ"},
        {"ΑΣ.Β", "ασ.β"},           // a full stop is case-ignorable: a cased letter follows
        {"\xC4\xB0", "i\xCC\x87"},  // capital I with dot above: two code points
        {"ǅ", "ǆ"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_lower(c.text), c.want) << c.text;
}

TEST(Unicode, KeysFileNamesAsWindowsComparesThem) {
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"Read Me.TXT", "read me.txt", true},
        {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", true},  // été, ÉTÉ
        {"\xCF\x82", "\xCF\x83", true},                    // final and other small sigma: both Σ
        {"\xC5\xBF", "s", true},                           // long s upper-cases to S
        {"\xC4\xB1", "i", true},                           // dotless i upper-cases to I
        {"\xC3\x9F", "SS", false},                         // ß has no simple upper case
        {"\xE2\x84\xAA", "k", false},                      // the Kelvin sign stays itself, k becomes K
        {"\xF0\x90\x90\xA8", "\xF0\x90\x90\x80", false},   // Deseret: beyond the Basic Multilingual Plane
        {"a.txt", "a.txt ", false},
    };
    for (const auto& c : cases) EXPECT_EQ(windows_name_key(c.a) == windows_name_key(c.b), c.same) << c.a << " " << c.b;
}

}  // namespace
}  // namespace veln
