// The whole path through the webview host backend: the test plays the host
// on a loopback listener of its own, and the application connects to it the
// way the stub does, through the environment.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shell/application.hpp"
#include "shell/base64.hpp"
#include "shell/host_env.hpp"
#include "shell/test_support.hpp"
#include "shell_fake_host.hpp"

namespace veln::shell {
namespace {

using test::FakeHost;

// Given to the application through the environment and expected back in the hello. The last test
// checks that it never appears in a build error.
constexpr const char* token = "5f0c2a9e7d41b3c6e8a0f2d4b6c8e0a1f3d5b7c9e1a3f5d7b9c1e3a5f7d9b1c3";

// Turns a request body into text for the seen record.
std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The host side of one session runs on a thread of its own while the
// application runs on the test's thread.
class HostPath : public ::testing::Test {
protected:
    // Declared first, so it is already listening when the constructor puts its address into the
    // environment, and it is destroyed last.
    FakeHost fake_host;
    Builder builder;
    Json hello;
    std::vector<std::string> window_errors;  // what create_window gave the setup hook

    HostPath() {
        // Set before any build reads them; the first test shows the build also removes them from
        // the environment.
        test::set_variable(host_variable, fake_host.address().c_str());
        test::set_variable(token_variable, token);
    }
    ~HostPath() override {
        test::clear_variable(host_variable);
        test::clear_variable(token_variable);
    }

    // A setup hook that asks for the window "main".
    void with_window(NavigationFilter filter = {}) {
        // The hook returns create_window's result, so a refused window fails setup, and the error
        // text is kept for the tests to check.
        builder.setup([this, filter](const AppHandle& app) -> RunResult {
            WindowDescription window;
            window.attributes.label = "main";
            window.attributes.url = "http://veln.localhost/";
            window.attributes.title = "Demo Setup";
            window.attributes.init_scripts = {"window.x = 1;"};
            window.attributes.page_commands = {PageCommand::listen};
            window.navigation_filter = filter;
            auto made = app.create_window(std::move(window));
            if (!made) window_errors.push_back(made.error());
            return made;
        });
    }

    // The connection is accepted only after build returns, with the listener's backlog holding it
    // until then, and the hello must be the first line.
    Application build() {
        auto app = builder.build();
        if (!app) throw std::runtime_error("build failed: " + app.error());
        fake_host.accept();
        hello = fake_host.next();
        return std::move(*app);
    }

    // Takes the window line and opens the window.
    Json open_window() {
        // Called from within play on the host thread; it reaches fake_host through this rather
        // than through the host argument.
        Json window = fake_host.next();
        fake_host.send({{"type", "window_opened"}, {"label", "main"}});
        return window;
    }

    int run(Application& app, const std::function<void(FakeHost&)>& play) {
        // play runs on its own thread because app.run blocks the test thread until the session
        // ends.
        std::thread player([&] {
            try {
                play(fake_host);
            } catch (const std::exception& error) {
                ADD_FAILURE() << "host: " << error.what();
                // Closing after a host-side failure lets the application see a lost connection and
                // return from run, so join cannot wait forever.
                fake_host.close();
            }
        });
        const int code = app.run();
        player.join();
        return code;
    }
};

TEST_F(HostPath, HelloWithTheTokenComesFirstAndTheVariablesAreGone) {
    // These handlers are never called. The hello lists the schemes as extra then veln, not in
    // registration order.
    builder.register_scheme("veln", [](const RequestContext&, HttpRequest, Responder) {});
    builder.register_scheme("extra", [](const RequestContext&, HttpRequest, Responder) {});
    auto app = build();
    EXPECT_EQ(hello.dump(), Json({{"type", "hello"}, {"token", token}, {"schemes", {"extra", "veln"}}}).dump());
    EXPECT_FALSE(test::in_environment(host_variable));
    EXPECT_FALSE(test::in_environment(token_variable));
}

// Every request kind answered over one connection, the host's requests
// arriving several to a read and one across reads.
TEST_F(HostPath, EveryRequestIsAnsweredAndClosingTheWindowEndsWithZero) {
    std::vector<std::string> seen;  // main thread only
    builder.register_scheme("veln", [&](const RequestContext& context, HttpRequest request, Responder responder) {
        // The header was sent as X-A but is found as x-a, so the lookup ignores case; the
        // dereference relies on that header being present.
        seen.push_back(context.window + " " + request.method + " " + request.url + " " +
                       *find_header(request.headers, "x-a") + " " + text(request.body));
        // The body bytes '<', 'p', '>' and 0xff encode to the base64 PHA+/w== expected in the
        // scheme_response.
        responder.respond({201, {{"Content-Type", "text/html"}}, {'<', 'p', '>', 0xff}});
    });
    with_window([](std::string_view url) { return url.starts_with("http://veln.localhost/"); });
    // Returning false for a name the handler does not know produces the unknown command settlement
    // seen for nope.
    builder.on_command([](Invoke& call) {
        if (call.name == "add") {
            call.resolver.resolve(arg<int>(call.args, "a").value() + arg<int>(call.args, "b").value());
            return true;
        }
        if (call.name == "shout") {
            // From a worker: the event goes out before the settlement.
            call.app.runtime().spawn([app = call.app, resolver = call.resolver] {
                (void)app.emit("veln:said", Json{{"text", "HI"}});
                resolver.resolve(nullptr);
            });
            return true;
        }
        return false;
    });
    auto app = build();
    const int code = run(app, [](FakeHost& host) {
        const Json window = host.next();
        EXPECT_EQ(window["type"], "window");
        EXPECT_EQ(window["label"], "main");
        EXPECT_EQ(window["title"], "Demo Setup");
        EXPECT_EQ(window["init_scripts"], Json({"window.x = 1;"}));
        EXPECT_EQ(window["page_commands"], Json({"event.listen"}));
        host.send({{"type", "window_opened"}, {"label", "main"}});

        // Two navigations in one write, then a scheme request split across two.
        host.send_raw(R"({"type":"navigation","id":1,"url":"http://veln.localhost/"})"
                      "\n"
                      R"({"type":"navigation","id":2,"url":"https://example.com/"})"
                      "\r\n");
        // Answers follow request order: the filter allows the veln.localhost URL and refuses
        // example.com, and the \r\n ending of the second line is accepted too.
        EXPECT_EQ(host.next().dump(), R"({"type":"navigation_answer","id":1,"allow":true})");
        EXPECT_EQ(host.next().dump(), R"({"type":"navigation_answer","id":2,"allow":false})");
        const std::string request = Json{{"type", "scheme_request"},
                                         {"id", 3},
                                         {"url", "http://veln.localhost/index.html?x=1"},
                                         {"method", "POST"},
                                         {"headers", {{"X-A", "one"}}},
                                         {"body", base64_encode(std::vector<std::uint8_t>{'d', 'a', 't', 'a'})}}
                                        .dump() +
                                    "\n";
        // Twenty bytes, a pause, then the rest, so the stub must join one line from two reads.
        host.send_raw(request.substr(0, 20));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        host.send_raw(request.substr(20));
        EXPECT_EQ(host.next().dump(), R"({"type":"scheme_response","id":3,"status":201,)"
                                      R"("headers":{"Content-Type":"text/html"},"body":"PHA+/w=="})");

        // Lines the stub has nothing to do with change nothing.
        host.send({{"type", "window_command"}, {"label", "main"}, {"command", "minimize"}});
        // Neither line gets a reply; the next line read is the settle for id 4.
        host.send({{"type", "something_new"}});

        host.send({{"type", "invoke"}, {"id", 4}, {"command", "add"}, {"args", {{"a", 2}, {"b", 3}}}, {"url", "u"}});
        // add returns 2 + 3 as value 5.
        EXPECT_EQ(host.next().dump(), R"({"type":"settle","id":4,"ok":true,"value":5})");
        host.send({{"type", "invoke"}, {"id", 5}, {"command", "nope"}, {"args", Json::object()}, {"url", "u"}});
        EXPECT_EQ(host.next().dump(), R"({"type":"settle","id":5,"ok":false,"error":"unknown command `nope`"})");
        host.send({{"type", "invoke"}, {"id", 6}, {"command", "shout"}, {"args", Json::object()}, {"url", "u"}});
        EXPECT_EQ(host.next().dump(), R"({"type":"event","name":"veln:said","payload":{"text":"HI"}})");
        EXPECT_EQ(host.next().dump(), R"({"type":"settle","id":6,"ok":true,"value":null})");

        host.send({{"type", "closed"}, {"label", "main"}});
        // Closing the only window exits with 0, and the stub then closes the connection with no
        // further line.
        EXPECT_EQ(host.next().dump(), R"({"type":"exit","code":0})");
        EXPECT_TRUE(host.ends());
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(seen, std::vector<std::string>{"main POST http://veln.localhost/index.html?x=1 one data"});
    EXPECT_TRUE(window_errors.empty());
}

TEST_F(HostPath, ARefusedWindowFailsTheSetupHookWithTheHostsText) {
    with_window();
    auto app = build();
    const int code = run(app, [](FakeHost& host) {
        EXPECT_EQ(host.next()["type"], "window");
        host.send({{"type", "window_failed"}, {"label", "main"}, {"error", "cannot start the browser: gone"}});
        // The host's error text reaches the setup hook unchanged, and the failed setup ends the
        // application with 1.
        EXPECT_EQ(host.next().dump(), R"({"type":"exit","code":1})");
        EXPECT_TRUE(host.ends());
    });
    EXPECT_EQ(code, 1);
    EXPECT_EQ(window_errors, std::vector<std::string>{"cannot start the browser: gone"});
}

TEST_F(HostPath, AHostThatGoesAwayWhileTheWindowIsMadeFailsIt) {
    with_window();
    auto app = build();
    const int code = run(app, [](FakeHost& host) {
        EXPECT_EQ(host.next()["type"], "window");
        // Closing while the window is still pending makes create_window fail with a text about the
        // closed connection.
        host.close();
    });
    EXPECT_EQ(code, 1);
    ASSERT_EQ(window_errors.size(), 1u);
    EXPECT_EQ(window_errors[0], "cannot create the window: the webview host closed the connection");
}

TEST_F(HostPath, ALostConnectionEndsTheApplicationWithOne) {
    with_window();
    auto app = build();
    const int code = run(app, [](FakeHost& host) {
        host.next();
        // The window opened, so setup succeeded; the lost connection alone produces exit code 1.
        host.send({{"type", "window_opened"}, {"label", "main"}});
        host.close();
    });
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(window_errors.empty());
}

TEST_F(HostPath, ExitSendsItsCodeAndThenNothingMore) {
    with_window();
    std::promise<void> late_settled;
    std::promise<void> release;
    // late settles from a blocking worker that is released only after run returns; any other
    // command settles and then asks for exit 7.
    builder.on_command([&](Invoke& call) {
        if (call.name == "late") {
            // Answers only after the application has exited.
            call.app.runtime().spawn_blocking([&, resolver = call.resolver] {
                release.get_future().wait();
                resolver.resolve("too late");
                late_settled.set_value();
            });
        } else {
            call.resolver.resolve(nullptr);
            call.app.exit(7);
        }
        return true;
    });
    auto app = build();
    const int code = run(app, [](FakeHost& host) {
        const Json window = host.next();
        host.send({{"type", "window_opened"}, {"label", "main"}});
        host.send({{"type", "invoke"}, {"id", 1}, {"command", "late"}, {"args", Json::object()}, {"url", "u"}});
        host.send({{"type", "invoke"}, {"id", 2}, {"command", "quit"}, {"args", Json::object()}, {"url", "u"}});
        // Only the settle for id 2 and the exit line follow; id 1 is still pending.
        EXPECT_EQ(host.next().dump(), R"({"type":"settle","id":2,"ok":true,"value":null})");
        EXPECT_EQ(host.next().dump(), R"({"type":"exit","code":7})");
    });
    EXPECT_EQ(code, 7);
    release.set_value();
    ASSERT_EQ(late_settled.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Even after late has settled, the connection ends with no further line, so a settlement after
    // exit is not sent.
    EXPECT_TRUE(fake_host.ends());
    // Emitting after exit is refused with this text instead of being sent.
    EXPECT_EQ(app.handle().emit("veln:any", 1).error(), "the application has exited");
}

// Each of these ends the session at once: the stub cannot answer a request
// it cannot read, and the host would otherwise wait for its time limit.
TEST_F(HostPath, ALineThatIsNoMessageEndsTheSessionAsLost) {
    // Four lines the stub cannot act on: not JSON, not an object, an object without type, and a
    // navigation without id.
    for (const char* line : {"not json\n", "[1]\n", "{\"no_type\":1}\n", "{\"type\":\"navigation\",\"url\":\"x\"}\n"}) {
        SCOPED_TRACE(line);
        // A fresh host and fresh variables for each line, since each build takes the variables and
        // uses up one session.
        FakeHost other;
        test::set_variable(host_variable, other.address().c_str());
        test::set_variable(token_variable, token);
        Builder local;
        // Setup opens no window, so only the bad line can end the session.
        local.setup([](const AppHandle&) -> RunResult { return {}; });
        auto app = local.build();
        ASSERT_TRUE(app.has_value()) << app.error();
        other.accept();
        EXPECT_EQ(other.next()["type"], "hello");
        std::thread player([&] {
            try {
                other.send_raw(line);
                // Shut at once, before the application could say exit.
                EXPECT_TRUE(other.ends());
            } catch (const std::exception& error) {
                ADD_FAILURE() << error.what();
            }
        });
        // run returns 1, as for a lost connection.
        EXPECT_EQ(app->run(), 1);
        player.join();
    }
}

// The stub ends the session as soon as a line from the host grows past the
// bound, without waiting for its end; what it would send past the bound it
// does not send.
TEST_F(HostPath, ALinePastTheBoundIsNeitherTakenNorSent) {
    with_window();
    builder.on_command([](Invoke& call) {
        // A payload of max_line_bytes characters makes the event line, with its envelope, longer
        // than the bound, so emit returns an error instead of sending.
        const RunResult emitted = call.app.emit("veln:big", std::string(max_line_bytes, 'e'));
        call.resolver.resolve(emitted ? "sent" : emitted.error());
        return true;
    });
    auto app = build();
    const int code = run(app, [this](FakeHost& host) {
        open_window();
        host.send({{"type", "invoke"}, {"id", 1}, {"command", "big"}, {"args", Json::object()}, {"url", "u"}});
        // The settled value holds emit's error text, because the handler settles with it when emit
        // fails.
        const std::string settled = host.next().value("value", std::string());
        EXPECT_TRUE(settled.starts_with("cannot deliver veln:big: a line of ")) << settled;
        EXPECT_TRUE(settled.ends_with(" bytes is longer than the 25165824 bytes a line may hold")) << settled;
        // Refused at its last byte, two past the bound (one could be a "\r").
        const std::string start = R"({"type":"invoke","id":2,"command":"big","args":")";
        host.send_raw(start);
        // Brings the unterminated line to max_line_bytes + 2 bytes; the stub must close as that
        // last byte arrives, without waiting for a newline.
        host.send_raw(std::string(max_line_bytes + 2 - start.size(), 'x'));
        EXPECT_TRUE(host.ends());
    });
    EXPECT_EQ(code, 1);
}

TEST_F(HostPath, AHostThatIsNotListeningFailsTheBuildWithItsAddress) {
    const std::string address = fake_host.address();
    // Closing the listener makes the application's connect fail inside build.
    fake_host.stop_listening();
    const auto app = builder.build();
    ASSERT_FALSE(app.has_value());
    EXPECT_TRUE(app.error().starts_with("cannot reach the webview host at " + address + ": ")) << app.error();
    // The error names the address but must not reveal the token.
    EXPECT_EQ(app.error().find(token), std::string::npos);
}

}  // namespace
}  // namespace veln::shell
