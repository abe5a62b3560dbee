/*
 * Tests for Theme, which serves the theme's files to the installer page from the payload archive
 * and falls back to a built-in default page. PayloadTheme builds a container whose archive holds
 * config.toml outside theme/, theme files with awkward names, and one member with a broken
 * checksum. expect_answers checks status, content type and body for each path. Further tests cover
 * the per-file size bound, also against a deflate member that states a gigabyte, the byte-for-byte
 * embedding of the default page, and content types by extension.
 */
#include "theme/theme_server.hpp"

#include <gtest/gtest.h>

#include <string>

#include "testing/archives.hpp"
#include "testing/huge_members.hpp"
#include "theme/assets.hpp"

namespace veln {
namespace {

using test::TempFolder;

// The bytes are copied into a string so bodies compare directly with text.
std::string text(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// config.toml lies outside theme/, so the traversal cases below try to reach it.
const test::Members theme_members = {
    {"config.toml", "secret"},        {"theme/index.html", "<index>"}, {"theme/sub/index.html", "<sub>"},
    {"theme/a/b.css", "css"},         {"theme/app.js", "js"},          {"theme/APP.JS", "JS"},
    {"theme/a b.txt", "blank"},       {"theme/100%.txt", "percent"},   {"theme/a+b.txt", "plus"},
    {"theme/ver.2/readme", "readme"}, {"theme/file.", "dot"},          {"theme/img.PNG", "png"},
    {"theme/c:x.js", "colon"},        {"theme/bad.js", "damaged"},
};

// Changes a member's CRC-32 in its central directory entry, so reading it fails.
void break_checksum(std::string& zip, const std::string& name) {
    // Central directory entries start with "PK\1\2". The next search starts 4 bytes later, past
    // this signature.
    for (auto at = zip.find("PK\1\2"); at != std::string::npos; at = zip.find("PK\1\2", at + 4)) {
        // Following the ZIP layout, the entry's file name length is a little-endian 16-bit value
        // at offsets 28–29, and the name starts at offset 46.
        const auto length = std::size_t{static_cast<std::uint8_t>(zip[at + 28])} |
                            std::size_t{static_cast<std::uint8_t>(zip[at + 29])} << 8;
        if (zip.compare(at + 46, length, name) == 0) {
            // Flipping bits in byte 16, the first byte of the stored CRC-32, makes it disagree
            // with the member's data.
            zip[at + 16] = static_cast<char>(zip[at + 16] ^ 0x5a);
            return;
        }
    }
    FAIL() << name << " not in the archive";
}

class PayloadTheme : public ::testing::Test {
protected:
    void SetUp() override {
        auto zip = test::zip_of(dir, theme_members);
        break_checksum(zip, "theme/bad.js");
        // Theme is built only after the archive has been damaged, so it is held in an optional
        // that SetUp fills.
        theme.emplace(test::open(test::container(dir, "setup.exe", zip)));
    }
    TempFolder dir;
    std::optional<Theme> theme;
};

struct Case {
    const char* path;
    int status;
    const char* content_type;
    const char* body;
};

// The array size is a template parameter, so each test passes a plain array of cases.
template <std::size_t N>
void expect_answers(const Theme& theme, const Case (&cases)[N]) {
    for (const auto& c : cases) {
        const auto response = theme.serve(c.path);
        EXPECT_EQ(response.status, c.status) << c.path;
        EXPECT_EQ(response.content_type, c.content_type) << c.path;
        EXPECT_EQ(text(response.body), c.body) << c.path;
    }
}

constexpr const char* html = "text/html; charset=utf-8";
constexpr const char* js = "text/javascript; charset=utf-8";
constexpr const char* txt = "text/plain; charset=utf-8";
constexpr const char* octets = "application/octet-stream";

TEST_F(PayloadTheme, AnswersEachPath) {
    ASSERT_TRUE(theme->has_payload_theme());
    // %2F and %2f both decode to "/", while a malformed escape ("100%") and "+" are taken
    // literally. A 404 carries plain "text/plain" without a charset.
    const Case cases[] = {
        {"/", 200, html, "<index>"},
        {"", 200, html, "<index>"},
        {"/index.html", 200, html, "<index>"},
        {"/sub/", 200, html, "<sub>"},
        {"/sub/index.html", 200, html, "<sub>"},
        {"/a%2Fb.css", 200, "text/css; charset=utf-8", "css"},
        {"/a%2fb.css", 200, "text/css; charset=utf-8", "css"},
        {"/%61pp.js", 200, js, "js"},
        {"/app.js", 200, js, "js"},
        {"/APP.JS", 200, js, "JS"},
        {"/a%20b.txt", 200, txt, "blank"},
        {"/100%.txt", 200, txt, "percent"},
        {"/a+b.txt", 200, txt, "plus"},
        {"/ver.2/readme", 200, octets, "readme"},
        {"/file.", 200, octets, "dot"},
        {"/img.PNG", 200, "image/png", "png"},
        // Refused before any member is looked up.
        {"/../config.toml", 404, "text/plain", "not found"},
        {"/%2E%2E/config.toml", 404, "text/plain", "not found"},
        {"/sub/../app.js", 404, "text/plain", "not found"},
        {"/./app.js", 404, "text/plain", "not found"},
        {"//app.js", 404, "text/plain", "not found"},
        {"/a//b.css", 404, "text/plain", "not found"},
        {"/a%5Cb.css", 404, "text/plain", "not found"},
        {"/a\\b.css", 404, "text/plain", "not found"},
        {"/c:x.js", 404, "text/plain", "not found"},
        {"/c%3Ax.js", 404, "text/plain", "not found"},
        {"/app.js%00", 404, "text/plain", "not found"},
        {"/%FF.js", 404, "text/plain", "not found"},
        // Names match exactly; a missing or unreadable member is not found.
        {"/Index.html", 404, "text/plain", "not found"},
        {"/app.js/", 404, "text/plain", "not found"},
        {"/missing.js", 404, "text/plain", "not found"},
        {"/bad.js", 404, "text/plain", "not found"},
    };
    expect_answers(*theme, cases);
}

TEST_F(PayloadTheme, ReadsEveryRequestAgainAfterAFailure) {
    // Each request reads its member again, so one checksum failure does not disturb later answers.
    EXPECT_EQ(theme->serve("/bad.js").status, 404);
    EXPECT_EQ(text(theme->serve("/app.js").body), "js");
    EXPECT_EQ(text(theme->serve("/app.js").body), "js");
}

// Each answer holds its file whole, so a file beyond the bound is not found:
// also one built small by deflate that states a gigabyte, whose refusal takes
// no more memory than a normal answer.
TEST(ThemeFileBound, RefusesAFileBeyondItInBoundedMemory) {
    const ThemeResponse not_found{404, "text/plain", {'n', 'o', 't', ' ', 'f', 'o', 'u', 'n', 'd'}};
    TempFolder dir;
    // A file of exactly the bound is served, and one more byte makes it not found.
    const std::string at_bound(theme_file_size_limit, 'a');
    const auto zip = test::zip_of(
        dir, {{"theme/index.html", "<index>"}, {"theme/at-bound.mp4", at_bound}, {"theme/beyond.mp4", at_bound + "a"}});
    const Theme theme(test::open(test::container(dir, "setup.exe", zip)));
    const auto served = theme.serve("/at-bound.mp4");
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body.size(), theme_file_size_limit);
    EXPECT_EQ(theme.serve("/beyond.mp4"), not_found);

    // The stated size is 1ull << 30 bytes, one gibibyte.
    const test::HugeMember huge{"theme/app.js", "let a = 1;\n", "// " + std::string(60, 'j') + "\n", 1ull << 30};
    const auto [hostile, sizes] = test::zip_of_huge({{"theme/index.html", "<index>"}, huge});
    // This confirms the member states more than sixty times the bound.
    ASSERT_GT(sizes[1], theme_file_size_limit * 60);
    const Theme bomb(test::open(test::container(dir, "bomb.exe", hostile)));
    ThemeResponse answer;
    // 8u << 20 is 8 MiB. The refusal must not raise peak memory past that.
    EXPECT_LT(test::peak_rise([&] { answer = bomb.serve("/app.js"); }), 8u << 20);
    EXPECT_EQ(answer, not_found);
    // After refusing the huge member, the same archive still serves its other files.
    EXPECT_EQ(text(bomb.serve("/").body), "<index>");
}

// VELN_DEFAULT_THEME_PAGE names the page file; it is read once, when the program starts.
const std::string default_page = test::read_file(VELN_DEFAULT_THEME_PAGE);

TEST(DefaultTheme, EmbedsThePageByteForByte) {
    ASSERT_FALSE(default_page.empty());
    EXPECT_EQ(default_theme, default_page);
}

TEST(DefaultTheme, ServesOnlyIndexHtml) {
    // With no payload, only the default page is served, and only at "/", "" and index.html, with
    // escapes decoded.
    const Theme theme(std::nullopt);
    const Case cases[] = {
        {"/", 200, html, default_page.c_str()},           {"", 200, html, default_page.c_str()},
        {"/index.html", 200, html, default_page.c_str()}, {"/ind%65x.html", 200, html, default_page.c_str()},
        {"/Index.html", 404, "text/plain", "not found"},  {"/sub/", 404, "text/plain", "not found"},
        {"/app.js", 404, "text/plain", "not found"},      {"/../index.html", 404, "text/plain", "not found"},
    };
    expect_answers(theme, cases);
}

TEST(DefaultTheme, UsedWhenThePayloadHasNoThemeIndex) {
    TempFolder dir;
    // theme/ holds files but no index.html, so the payload theme is not used.
    const auto zip = test::zip_of(dir, {{"config.toml", "x"}, {"theme/app.js", "js"}});
    const Theme theme(test::open(test::container(dir, "setup.exe", zip)));
    EXPECT_FALSE(theme.has_payload_theme());
    EXPECT_EQ(text(theme.serve("/").body), default_page);
    // A theme without its index is no theme: its other files are not mixed in.
    EXPECT_EQ(theme.serve("/app.js").status, 404);
}

TEST(ThemeContentType, ByLowerCasedExtensionOfTheWholePath) {
    // Only the last extension counts, lower-cased, so "a.tar.gz" falls to octets. A dot in a
    // folder name gives no type, as "fonts.css/readme" shows.
    const std::pair<const char*, const char*> cases[] = {
        {"a.js", js},
        {"a.mjs", js},
        {"a.htm", html},
        {"a.HTML", html},
        {"a.css", "text/css; charset=utf-8"},
        {"a.json", "application/json"},
        {"a.svg", "image/svg+xml"},
        {"a.png", "image/png"},
        {"a.jpg", "image/jpeg"},
        {"a.JPEG", "image/jpeg"},
        {"a.gif", "image/gif"},
        {"a.webp", "image/webp"},
        {"a.ico", "image/x-icon"},
        {"a.ttf", "font/ttf"},
        {"a.woff", "font/woff"},
        {"a.woff2", "font/woff2"},
        {"a.mp4", "video/mp4"},
        {"a.webm", "video/webm"},
        {"a.txt", txt},
        {"a.tar.gz", octets},
        {"a.", octets},
        {"readme", octets},
        {"fonts.css/readme", octets},
        {"a.jsx", octets},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(theme_content_type(path), type) << path;
}

}  // namespace
}  // namespace veln
