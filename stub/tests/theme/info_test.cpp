#include <gtest/gtest.h>

#include "theme/assets.hpp"
#include "theme/info.hpp"
#include "theme/theme_address.hpp"

namespace veln {
namespace {

TEST(InfoJson, KeysInOrderCompactAndEscapedOnlyWhereNeeded) {
    Info info;
    info.product = "Say \"Hi\" \\ Co\t\x01";
    info.version = "2.0.0";
    info.publisher = "Ünïcode €/ Maker";
    info.target = "C:\\Program Files\\Say";
    info.files = 3;
    // 4294967296 is 2^32, so the output proves the size is not cut to 32 bits.
    info.size = 4294967296;
    EXPECT_EQ(to_json(info),
              R"({"mode":"install","product":"Say \"Hi\" \\ Co\t\u0001","version":"2.0.0",)"
              R"("publisher":"Ünïcode €/ Maker","scope":"user","target":"C:\\Program Files\\Say",)"
              R"("installed":null,"alreadyCurrent":false,"launchAtFinish":false,"resumed":false,"frame":true,)"
              R"("files":3,"size":4294967296})");

    info = Info{};
    // The chained assignment sets all five flags to true, which turns mode into "uninstall" and
    // scope into "machine".
    info.uninstall = info.machine = info.already_current = info.launch_at_finish = info.resumed = true;
    info.installed = "1.0";
    info.frame = false;
    EXPECT_EQ(to_json(info),
              R"({"mode":"uninstall","product":"","version":"","publisher":"","scope":"machine","target":"",)"
              R"("installed":"1.0","alreadyCurrent":true,"launchAtFinish":true,"resumed":true,"frame":false,)"
              R"("files":0,"size":0})");
}

TEST(InfoJson, StrayBytesDoNotThrow) {
    Info info;
    // Byte 0xff is not valid UTF-8. Only the absence of a throw and the text before the byte are
    // checked.
    info.product = "bad \xff byte";
    EXPECT_NE(to_json(info).find(R"("product":"bad )"), std::string::npos);
}

TEST(FillScript, ReplacesEveryPlaceholder) {
    struct Case {
        std::string_view script, want;
    } cases[] = {
        {"(f)(/*INFO*/);", "(f)({\"a\":1});"},
        {"none here", "none here"},
        {"/*INFO*//*INFO*/", "{\"a\":1}{\"a\":1}"},
        {"/*INFO*", "/*INFO*"},
    };
    for (const auto& c : cases) EXPECT_EQ(fill_script(c.script, R"({"a":1})"), c.want) << c.script;
}

TEST(FillScript, TheEmbeddedScriptHoldsThePlaceholderOnce) {
    const std::string_view script = theme_api_script;
    const auto first = script.find("/*INFO*/");
    ASSERT_NE(first, std::string_view::npos);
    // A second search starting after the first match must find nothing.
    EXPECT_EQ(script.find("/*INFO*/", first + 1), std::string_view::npos);
}

TEST(ThemeAddress, NavigationStaysInsideTheTheme) {
    EXPECT_EQ(theme_start_address.size(), 22u);
    struct Case {
        std::string_view url;
        bool allowed;
    } cases[] = {
        {"http://veln.localhost/", true},
        {"http://veln.localhost/page two.html?x#y", true},
        {"http://veln.localhost", false},
        {"https://veln.localhost/", false},
        {"http://veln.localhost.example.com/", false},
        {"HTTP://veln.localhost/", false},
        {"https://example.com/", false},
        {"", false},
    };
    // Only an exact, case-sensitive prefix with the trailing slash is allowed, so a longer host or
    // another scheme is refused.
    for (const auto& c : cases) EXPECT_EQ(allow_navigation(c.url), c.allowed) << c.url;
}

TEST(ThemeAddress, RequestPathDropsQueryAndFragment) {
    struct Case {
        std::string_view url, path;
    } cases[] = {
        {"http://veln.localhost/", "/"},
        {"http://veln.localhost", "/"},
        {"http://veln.localhost/?x=1", "/"},
        {"http://veln.localhost?x=1", "/"},
        {"http://veln.localhost/sub/app.js?v=2#top", "/sub/app.js"},
        {"http://veln.localhost/a%2Fb.css", "/a%2Fb.css"},
        {"http://veln.localhost/#frag", "/"},
    };
    // A missing slash becomes "/", the query and fragment are cut off, and percent escapes are
    // left for the server to decode.
    for (const auto& c : cases) EXPECT_EQ(request_path(c.url), c.path) << c.url;
}

}  // namespace
}  // namespace veln
