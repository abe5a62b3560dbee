/*
 * Tests the line protocol between the shell stub and the webview host. It checks base64 for
 * bodies, the JSON lines the stub writes, the decoding of lines the host sends, the cutting of a
 * byte stream into lines under a length bound, and the parsing of the host's socket address.
 * Stub-bound lines are parsed back and compared with expected JSON. Host-bound lines go through
 * decode_host_line with a window label, and each must become the right alternative or an error
 * naming the fault. LineSplitter is fed reads cut at arbitrary points and must yield the same
 * lines however the stream is cut.
 */
#include "shell/host_protocol.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/base64.hpp"

namespace veln::shell {
namespace {

// Copies text into raw bytes, so that test strings holding NUL or bytes above 0x7f can stand for
// bodies; each char converts to its unsigned byte value.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// ---- base64

struct Base64Case {
    // Raw input kept in a std::string so embedded NUL bytes survive, as in the three-NUL case.
    std::string bytes;
    // The expected padded base64 text for those bytes.
    std::string text;
};

TEST(Base64, EncodesAndDecodesEveryPaddingLength) {
    // Lengths 0 to 6 cover every remainder mod 3: "f" is 8 bits, so it becomes two characters plus
    // "==", two bytes take one "=", and three take none. The last three rows reach the values 62
    // and 63, written as "+" and "/", and an all-zero group.
    const std::vector<Base64Case> cases = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\0\0\0", 3), "AAAA"},
        {"\xff\xfe\xfd", "//79"},
        {"\xfb\xff", "+/8="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64_encode(bytes(c.bytes)), c.text) << c.text;
        // Decoding must give back exactly the bytes, so both directions are pinned by the same
        // row.
        EXPECT_EQ(base64_decode(c.text), bytes(c.bytes)) << c.text;
    }
}

TEST(Base64, EveryByteValueRoundTrips) {
    std::vector<std::uint8_t> all(256);
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
    // Lengths 254, 255 and 256 leave remainders 2, 0 and 1 mod 3, and the 256-byte run holds every
    // byte value once.
    for (std::ptrdiff_t length : {254, 255, 256}) {
        const std::vector<std::uint8_t> part(all.begin(), all.begin() + length);
        EXPECT_EQ(base64_decode(base64_encode(part)), part) << length;
    }
}

TEST(Base64, RefusesWhatIsNotPaddedBase64) {
    // These refuse missing padding, data after or inside padding, three or four "=", characters
    // outside the standard alphabet (including the URL-safe "-" and "_", a space and a newline),
    // and two padded groups joined end to end, even though that length is a multiple of 4.
    for (const char* text :
         {"Zg", "Zg=", "Zm9vY", "Zg=a", "Z===", "====", "=Zm9", "Zm9v!A==", "Zm 9", "Zm9v\nZm9v", "Zg==Zg==", "Zm-_"}) {
        EXPECT_EQ(base64_decode(text), std::nullopt) << text;
    }
}

// ---- stub to host

Json parsed(const std::string& line) {
    // A stub line must end in exactly one newline, which is its only one, so any newline inside a
    // value must travel escaped, as in "two();\nthree();".
    EXPECT_TRUE(line.ends_with('\n')) << line;
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line only: " << line;
    return Json::parse(line);
}

struct LineCase {
    const char* name;
    std::string line;
    // Compared after parsing, not as raw text.
    const char* expected;  // the JSON object, keys in order
};

// The first window sets every attribute away from its default, so a dropped or swapped field would
// show. The default case pins 800 by 600, every flag true except centred, and empty lists. The
// field centered is written under the key "centred".
TEST(StubLines, CarryEachRecordAsTheProtocolSpellsIt) {
    WindowAttributes window;
    window.label = "main";
    window.url = "http://veln.localhost/";
    window.title = "Demo Setup";
    window.width = 640.5;
    window.height = 480;
    window.resizable = false;
    window.maximizable = false;
    window.minimizable = true;
    window.closable = false;
    window.decorations = false;
    window.centered = true;
    window.init_scripts = {"one();", "two();\nthree();"};
    window.page_commands = {PageCommand::listen, PageCommand::minimize, PageCommand::start_dragging};

    const HttpResponse response{404, {{"Content-Type", "text/plain"}, {"X-Empty", ""}}, bytes("gone")};

    // Width and height must be written as floating-point numbers: 480 is expected as 480.0, and an
    // integer would dump differently after parsing. Page commands become dotted names such as
    // "event.listen". The rejected settle uses the largest 64-bit id to show that ids pass through
    // at full width.
    const std::vector<LineCase> cases = {
        {"hello", hello_line("0123abcd", {"veln", "other"}),
         R"({"type":"hello","token":"0123abcd","schemes":["veln","other"]})"},
        {"hello without schemes", hello_line("t", {}), R"({"type":"hello","token":"t","schemes":[]})"},
        {"window", window_line(window),
         R"({"type":"window","label":"main","url":"http://veln.localhost/","title":"Demo Setup","width":640.5,)"
         R"("height":480.0,"resizable":false,"maximizable":false,"minimizable":true,"closable":false,)"
         R"("decorations":false,"centred":true,"init_scripts":["one();","two();\nthree();"],)"
         R"("page_commands":["event.listen","window.minimize","window.start_dragging"]})"},
        {"window by default", window_line(WindowAttributes{}),
         R"({"type":"window","label":"","url":"","title":"","width":800.0,"height":600.0,"resizable":true,)"
         R"("maximizable":true,"minimizable":true,"closable":true,"decorations":true,"centred":false,)"
         R"("init_scripts":[],"page_commands":[]})"},
        {"scheme response", scheme_response_line(7, response),
         R"({"type":"scheme_response","id":7,"status":404,"headers":{"Content-Type":"text/plain","X-Empty":""},)"
         R"("body":"Z29uZQ=="})"},
        {"empty scheme response", scheme_response_line(8, HttpResponse{204, {}, {}}),
         R"({"type":"scheme_response","id":8,"status":204,"headers":{},"body":""})"},
        {"navigation allowed", navigation_answer_line(3, true), R"({"type":"navigation_answer","id":3,"allow":true})"},
        {"navigation refused", navigation_answer_line(4, false),
         R"({"type":"navigation_answer","id":4,"allow":false})"},
        {"settle resolved", settle_line(5, Settlement(Json{{"a", {1, 2}}})),
         R"({"type":"settle","id":5,"ok":true,"value":{"a":[1,2]}})"},
        {"settle resolved with null", settle_line(6, Settlement(nullptr)),
         R"({"type":"settle","id":6,"ok":true,"value":null})"},
        {"settle rejected", settle_line(18446744073709551615u, Settlement(std::unexpected(Json("no")))),
         R"({"type":"settle","id":18446744073709551615,"ok":false,"error":"no"})"},
        {"event", event_line("veln:progress", Json{{"done", 3}, {"line", "a\r\nb"}}),
         R"({"type":"event","name":"veln:progress","payload":{"done":3,"line":"a\r\nb"}})"},
        {"exit", exit_line(-2), R"({"type":"exit","code":-2})"},
    };
    for (const auto& c : cases) {
        // Both sides are parsed and dumped, so values are compared rather than the spacing of the
        // line.
        EXPECT_EQ(parsed(c.line).dump(), Json::parse(c.expected).dump()) << c.name;
    }
}

TEST(StubLines, HeadersNamedTwiceBecomeOneJoinedHeader) {
    // The two Cache-Control spellings differ only in case.
    const HttpResponse response{200, {{"Cache-Control", "no-cache"}, {"X-A", "1"}, {"cache-control", "no-store"}}, {}};
    // Header names match without regard to case: the first spelling is kept, and the values are
    // joined with ", " in the order they came, while other headers are untouched.
    EXPECT_EQ(parsed(scheme_response_line(1, response))["headers"].dump(),
              R"({"Cache-Control":"no-cache, no-store","X-A":"1"})");
}

TEST(StubLines, BodiesOfAnyBytesTravelAsBase64) {
    // NUL, 0xff, a newline and a byte above 0x7f must not reach the line raw, and decoding the
    // base64 field must give back the same bytes.
    const HttpResponse response{200, {}, {0x00, 0xff, '\n', 0x80}};
    EXPECT_EQ(base64_decode(parsed(scheme_response_line(1, response))["body"].get<std::string>()), response.body);
}

// An answer must reach the host even when its text is not UTF-8; an event
// that cannot be sent is reported to the emitter instead.
TEST(StubLines, TextThatIsNotUtf8IsReplacedInAnswersAndRefusedInEvents) {
    // The literal is split so that the hex escape stops after ff; written as one piece, "\xffb"
    // would be read as a single escape.
    const std::string bad =
        "a\xff"
        "b";
    // An invalid byte in an answer becomes U+FFFD, written as EF BF BD in UTF-8, and the rest of
    // the text is kept.
    EXPECT_EQ(parsed(settle_line(1, Settlement(std::unexpected(Json(bad)))))["error"],
              "a\xEF\xBF\xBD"
              "b");
    WindowAttributes window;
    window.title = bad;
    EXPECT_EQ(parsed(window_line(window))["title"],
              "a\xEF\xBF\xBD"
              "b");
    // The event path lets the JSON library's type_error escape instead of replacing the byte.
    EXPECT_THROW((void)event_line("e", Json(bad)), nlohmann::json::type_error);
}

// ---- host to stub

HostLine decoded(std::string_view line, std::string_view window = "main") {
    // Turns a decoding failure into an exception, so that a test expecting success fails with the
    // decoder's own message.
    auto result = decode_host_line(line, window);
    if (!result) throw std::runtime_error(result.error());
    return std::move(*result);
}

template <class T>
T message(std::string_view line, std::string_view window = "main") {
    // A HostLine is either a HostMessage, which is itself a variant, or another alternative such
    // as WindowAnswer or IgnoredLine. Anything other than the requested T throws.
    const HostLine host_line = decoded(line, window);
    const auto* host_message = std::get_if<HostMessage>(&host_line);
    if (host_message == nullptr || !std::holds_alternative<T>(*host_message))
        throw std::runtime_error("another kind of message");
    return std::get<T>(*host_message);
}

TEST(HostLines, SchemeRequestCarriesTheWholeRequest) {
    // The window label comes from the second argument, not the line. The scheme is taken from the
    // URL's host, and "AP8K" decodes to the three bytes checked below.
    const auto request = message<SchemeRequest>(
        R"({"type":"scheme_request","id":12,"url":"http://veln.localhost/app.js?v=2#top","method":"POST",)"
        R"("headers":{"Accept":"*/*","X-Two":"b"},"body":"AP8K"})",
        "main");
    EXPECT_EQ(request.id, 12u);
    EXPECT_EQ(request.window, "main");
    EXPECT_EQ(request.scheme, "veln");
    EXPECT_EQ(request.request.url, "http://veln.localhost/app.js?v=2#top");
    EXPECT_EQ(request.request.method, "POST");
    EXPECT_EQ(request.request.headers, (Headers{{"Accept", "*/*"}, {"X-Two", "b"}}));
    EXPECT_EQ(request.request.body, (std::vector<std::uint8_t>{0x00, 0xff, '\n'}));
}

TEST(HostLines, InvokeNavigationAndClosedBecomeTheirRecords) {
    // The args object must come through unchanged, including the escaped backslash. The line's url
    // is not part of the checked record.
    const auto call = message<CommandCall>(
        R"({"type":"invoke","id":3,"command":"start","args":{"target":"C:\\x","n":[1]},"url":"http://veln.localhost/"})",
        "w");
    EXPECT_EQ(call.id, 3u);
    EXPECT_EQ(call.window, "w");
    EXPECT_EQ(call.name, "start");
    EXPECT_EQ(call.args.dump(), R"({"target":"C:\\x","n":[1]})");

    // An id of 0 is accepted, and the window label defaults to "main".
    const auto check = message<NavigationCheck>(R"({"type":"navigation","id":0,"url":"https://example.com/"})");
    EXPECT_EQ(check.id, 0u);
    EXPECT_EQ(check.window, "main");
    EXPECT_EQ(check.url, "https://example.com/");

    EXPECT_EQ(message<WindowClosed>(R"({"type":"closed","label":"main"})").window, "main");
}

TEST(HostLines, WindowAnswersBothWays) {
    // Window answers are top-level HostLine alternatives, outside HostMessage, and an opened
    // window has no error.
    const HostLine opened = decoded(R"({"type":"window_opened","label":"main"})");
    ASSERT_TRUE(std::holds_alternative<WindowAnswer>(opened));
    EXPECT_EQ(std::get<WindowAnswer>(opened).label, "main");
    EXPECT_EQ(std::get<WindowAnswer>(opened).error, std::nullopt);

    const HostLine failed = decoded(R"({"type":"window_failed","label":"main","error":"no browser"})");
    ASSERT_TRUE(std::holds_alternative<WindowAnswer>(failed));
    EXPECT_EQ(std::get<WindowAnswer>(failed).error, "no browser");
}

TEST(HostLines, WindowCommandsAndUnknownTypesAreIgnored) {
    // A window command, an unknown type and a host-sent hello without schemes all become
    // IgnoredLine rather than errors, so none of them ends the session.
    for (const char* line : {R"({"type":"window_command","label":"main","command":"minimize"})",
                             R"({"type":"something_new","id":"x"})", R"({"type":"hello","token":"t"})"}) {
        EXPECT_TRUE(std::holds_alternative<IgnoredLine>(decoded(line))) << line;
    }
}

TEST(HostLines, LinesThatAreNoMessageEndTheSession) {
    // Each line is paired with a fragment that its error must contain. Invalid UTF-8 inside a
    // string counts as not JSON. An id must be a non-negative integer, so -1, 1.5 and "1" fail.
    // The body "Zg=" fails under the base64 rules tested above.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"", "not JSON"},
        {"not json", "not JSON"},
        {R"({"type":"invoke")", "not JSON"},
        {"\"\xff\"", "not JSON"},
        {"[1,2]", "not a JSON object with a \"type\""},
        {"3", "not a JSON object with a \"type\""},
        {"null", "not a JSON object with a \"type\""},
        {"{}", "not a JSON object with a \"type\""},
        {R"({"type":7})", "not a JSON object with a \"type\""},
        {R"({"type":"navigation","url":"x"})", "a navigation message is bad: \"id\" is missing"},
        {R"({"type":"navigation","id":-1,"url":"x"})", "\"id\" is not a non-negative integer"},
        {R"({"type":"navigation","id":1.5,"url":"x"})", "\"id\" is not a non-negative integer"},
        {R"({"type":"navigation","id":"1","url":"x"})", "\"id\" is not a non-negative integer"},
        {R"({"type":"navigation","id":1,"url":null})", "\"url\" is not a string"},
        {R"({"type":"invoke","id":1,"args":{}})", "\"command\" is missing"},
        {R"({"type":"invoke","id":1,"command":"c"})", "\"args\" is missing"},
        {R"({"type":"scheme_request","id":1,"url":"u","method":"GET","headers":{},"body":"Zg="})",
         "\"body\" is not base64 text"},
        {R"({"type":"scheme_request","id":1,"url":"u","method":"GET","headers":{"A":1},"body":""})",
         "header \"A\" is not a string"},
        {R"({"type":"scheme_request","id":1,"url":"u","method":"GET","headers":[],"body":""})",
         "\"headers\" is not an object"},
        {R"({"type":"window_failed","label":"main"})", "\"error\" is missing"},
        {R"({"type":"closed"})", "\"label\" is missing"},
    };
    for (const auto& [line, why] : cases) {
        const auto result = decode_host_line(line, "main");
        ASSERT_FALSE(result.has_value()) << line;
        // Matching only a fragment lets the error carry more context, such as the prefix naming
        // the message kind.
        EXPECT_NE(result.error().find(why), std::string::npos) << line << ": " << result.error();
    }
}

TEST(HostLines, SchemeComesFromTheOriginOfTheAddress) {
    // The scheme is the whole label before ".localhost" on a plain-http origin, dots included. A
    // path, query, fragment or nothing may follow the host. https, a host that merely contains
    // ".localhost", a match in the path, or an empty label all give "".
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"http://veln.localhost/", "veln"},
        {"http://veln.localhost", "veln"},
        {"http://my-app.localhost?x=1", "my-app"},
        {"http://veln.localhost#a", "veln"},
        {"http://a.b.localhost/x", "a.b"},
        {"http://localhost/", ""},
        {"http://.localhost/", ""},
        {"https://veln.localhost/", ""},
        {"http://veln.localhost.example/", ""},
        {"http://example.com/veln.localhost/", ""},
        {"", ""},
    };
    for (const auto& [url, scheme] : cases) EXPECT_EQ(scheme_of(url), scheme) << url;
}

// ---- framing

TEST(LineSplitter, CutsLinesWhereverTheReadsEnd) {
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        std::vector<std::string> lines;
    };
    // A carriage return is dropped only right before the break, even when a read ends between
    // them. Blank or whitespace-only lines are skipped, and an unfinished tail stays buffered
    // without being yielded.
    const std::vector<Case> cases = {
        {"one line", {"{\"a\":1}\n"}, {"{\"a\":1}"}},
        {"several in one read", {"a\nb\nc\n"}, {"a", "b", "c"}},
        {"one across reads", {"{\"a\"", ":1", "}\n"}, {"{\"a\":1}"}},
        {"a read ends on the line break", {"a", "\n", "b\n"}, {"a", "b"}},
        {"a carriage return before the break is dropped", {"a\r\nb\r", "\n"}, {"a", "b"}},
        {"a carriage return elsewhere stays", {"a\rb\n"}, {"a\rb"}},
        {"blank lines are skipped", {"\n\r\n  \na\n"}, {"a"}},
        {"an unfinished line waits", {"a\nb"}, {"a"}},
        {"nothing", {""}, {}},
    };
    for (const auto& c : cases) {
        LineSplitter splitter;
        std::vector<std::string> lines;
        for (const auto& read : c.reads) {
            auto got = splitter.feed(read);
            // value() throws if feed refused, which fails the test.
            for (auto& line : got.value()) lines.push_back(std::move(line));
        }
        EXPECT_EQ(lines, c.lines) << c.name;
    }
}

TEST(LineSplitter, ByteByByteGivesTheSameLines) {
    // The stream holds a CRLF, a two-byte UTF-8 character that single-byte feeds split, and a
    // blank line. Cutting only at the newline byte keeps the character whole.
    const std::string stream = "{\"type\":\"a\"}\r\n{\"type\":\"b\",\"x\":\"\xc3\xa9\"}\n\n{\"type\":\"c\"}\n";
    LineSplitter splitter;
    std::vector<std::string> lines;
    for (char c : stream) {
        auto got = splitter.feed(std::string_view(&c, 1));
        for (auto& line : got.value()) lines.push_back(std::move(line));
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"{\"type\":\"a\"}", "{\"type\":\"b\",\"x\":\"\xc3\xa9\"}",
                                               "{\"type\":\"c\"}"}));
}

// A line past the bound is refused as soon as it grows past it, before its
// end comes; up to the bound, with a "\r" before its end, it is a line.
TEST(LineSplitter, RefusesALineAsItGrowsPastTheBound) {
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        // Whether feed returned an error at some read.
        std::vector<std::string> lines;  // before the refusal, if one comes
        bool refused;
    };
    const std::string ten(10, 'x');
    // With a bound of 10, eleven bytes of content could still be ten plus "\r", so the twelfth
    // byte triggers the refusal before any newline. Eleven content bytes are refused even when
    // "\r\n" ends them.
    const std::vector<Case> cases = {
        {"exactly the bound", {ten + "\n"}, {ten}, false},
        {"the bound and a carriage return", {ten + "\r\n"}, {ten}, false},
        // One more could still be its carriage return.
        {"two past it, unfinished", {"a\n" + ten, "y", "z"}, {"a"}, true},
        {"one past it in one read", {ten + "y\n"}, {}, true},
        {"one past it, a carriage return last", {ten + "y\r\n"}, {}, true},
        {"far past it, unfinished", {std::string(1000, 'z')}, {}, true},
    };
    for (const auto& c : cases) {
        LineSplitter splitter(10);
        std::vector<std::string> lines;
        bool refused = false;
        for (const auto& read : c.reads) {
            auto got = splitter.feed(read);
            if (!got) {
                // The error names the bound the splitter was built with.
                EXPECT_EQ(got.error(), "a line is longer than the 10 bytes a line may hold") << c.name;
                refused = true;
                break;
            }
            for (auto& line : *got) lines.push_back(std::move(line));
        }
        EXPECT_EQ(lines, c.lines) << c.name;
        EXPECT_EQ(refused, c.refused) << c.name;
        // Nothing more is taken once a line was refused.
        if (refused) {
            EXPECT_FALSE(splitter.feed("{\"type\":\"a\"}\n").has_value()) << c.name;
        }
    }
}

// An answer longer than the bound would end the session at the host: it
// becomes a refusal of the same request that fits.
TEST(HostLines, AnAnswerPastTheBoundBecomesARefusalThatFits) {
    // A body of max_line_bytes grows by a third in base64, so its line is surely over the bound.
    // It must come back as status 500 under the same id, with a text stating the size and the
    // 25165824-byte bound.
    HttpResponse big{200, {{"Content-Type", "text/plain"}}, std::vector<std::uint8_t>(max_line_bytes, 'a')};
    const Json response = Json::parse(scheme_response_line(7, big));
    EXPECT_EQ(response["id"], 7);
    EXPECT_EQ(response["status"], 500);
    const auto body = base64_decode(response.value("body", std::string()));
    ASSERT_TRUE(body.has_value());
    const std::string text(body->begin(), body->end());
    EXPECT_TRUE(text.ends_with(" bytes is longer than the 25165824 bytes a line may hold")) << text;

    // An answer value that is too long turns the settle into a rejection, with ok false and an
    // error that names the bound.
    const Json settled = Json::parse(settle_line(8, Json(std::string(max_line_bytes, 'a'))));
    EXPECT_EQ(settled["ok"], false);
    EXPECT_TRUE(settled.value("error", std::string()).ends_with("longer than the 25165824 bytes a line may hold"));

    // What fits is left alone: a theme file of 16 MiB.
    HttpResponse theme{200, {{"Content-Type", "text/html"}}, std::vector<std::uint8_t>(std::size_t{16} << 20, 'b')};
    // 16 MiB encodes to about 22.4 million base64 characters, below 25165824, so the status stays
    // 200.
    EXPECT_EQ(Json::parse(scheme_response_line(9, theme))["status"], 200);
}

// ---- the host's address

TEST(SocketAddress, SplitsHostAndPort) {
    // An IPv6 host must be bracketed, and the brackets are stripped.
    const auto v4 = parse_socket_address("127.0.0.1:49152");
    ASSERT_TRUE(v4.has_value());
    EXPECT_EQ(v4->host, "127.0.0.1");
    EXPECT_EQ(v4->port, 49152);
    const auto v6 = parse_socket_address("[::1]:65535");
    ASSERT_TRUE(v6.has_value());
    EXPECT_EQ(v6->host, "::1");
    EXPECT_EQ(v6->port, 65535);
    // Refused forms: no port, an empty host or port, port 0 or above 65535, non-digits, a sign
    // before the port, an unclosed bracket and empty brackets.
    for (const char* bad : {"", "127.0.0.1", "127.0.0.1:", ":80", "127.0.0.1:0", "127.0.0.1:65536", "127.0.0.1:8o",
                            "127.0.0.1:+80", "127.0.0.1:-1", "[::1:80", "[]:80"}) {
        EXPECT_FALSE(parse_socket_address(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace veln::shell
