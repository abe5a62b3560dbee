/*
 * Exercises the whole application in-process: each fixture test builds an Application against an
 * InProcessTransport, runs its event loop on the test thread and lets a second thread play the
 * page through futures, closing the window afterwards so the loop ends. Run events are recorded as
 * strings on the main thread, so a test can check both the exit code and the ready,
 * exit_requested, exit sequence. Parameterised suites cover how windows end, scheme responses and
 * command settlements; plain tests cover taking the host variables out of the environment, managed
 * state and event delivery. within bounds every wait, so a missing answer fails rather than hangs.
 */
#include "shell/application.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shell/host_env.hpp"
#include "shell/in_process.hpp"
#include "shell/test_support.hpp"

namespace veln::shell {
namespace {

using test::within;

// exit_requested shows its code only when one was given: an exit(20759) gives "exit_requested
// 20759", a closed window plain "exit_requested".
std::string describe(const RunEvent& event) {
    switch (event.kind) {
        case RunEvent::Kind::ready: return "ready";
        case RunEvent::Kind::exit_requested:
            return event.code ? "exit_requested " + std::to_string(*event.code) : "exit_requested";
        case RunEvent::Kind::exit: return "exit";
    }
    // Reached only when the kind holds a value outside the listed enumerators.
    return "?";
}

// Collapses a RunResult to one comparable string: "done" on success, otherwise the error text.
std::string outcome(const RunResult& result) { return result ? "done" : result.error(); }

// A rejection carries its reason as a JSON string, which is how the expected settlements below are
// written.
Settlement rejected(std::string text) { return std::unexpected(Json(std::move(text))); }

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// An empty filter leaves the window's navigation unfiltered.
WindowDescription labelled(std::string label, NavigationFilter filter = {}) {
    WindowDescription window;
    window.attributes.label = std::move(label);
    window.navigation_filter = std::move(filter);
    return window;
}

// A 200 plain-text response whose body is the given text byte for byte.
HttpResponse ok_text(std::string_view body) {
    return {200, {{"Content-Type", "text/plain"}}, {body.begin(), body.end()}};
}

// The whole application on the test's thread; a second thread plays the
// page and closes the window when it is done.
class ShellApp : public ::testing::Test {
protected:
    // Shared because the builder holds the transport while the test keeps using it as the page.
    std::shared_ptr<InProcessTransport> transport = std::make_shared<InProcessTransport>();
    Builder builder;
    std::vector<std::string> events;  // run events, main thread only
    // Captured when the fixture is made, on the thread that later calls run, so handlers can check
    // they are called there.
    std::thread::id main_thread = std::this_thread::get_id();

    // A setup hook that opens the window "main" with the given filter.
    void with_main_window(NavigationFilter filter = {}) {
        // The filter is captured by value because the hook is called later, inside run.
        builder.setup([filter](const AppHandle& app) { return app.create_window(labelled("main", filter)); });
    }

    Application build() {
        auto app = builder.transport(transport).build();
        // A failed build becomes a test error carrying the builder's reason.
        if (!app) throw std::runtime_error("build failed: " + app.error());
        return std::move(*app);
    }

    // The player always closes the main window after play, even when play threw, so the loop gets
    // its closing message and run returns; failures in play are recorded, not rethrown.
    int run(Application& app, const std::function<void(InProcessTransport&)>& play, const RunEventHandler& also = {}) {
        std::thread player([&] {
            try {
                play(*transport);
            } catch (const std::exception& error) {
                ADD_FAILURE() << "page: " << error.what();
            }
            transport->close_window();
        });
        const int code = app.run([&](const AppHandle& handle, const RunEvent& event) {
            // Every run event must reach the handler on the thread that called run.
            EXPECT_EQ(std::this_thread::get_id(), main_thread);
            events.push_back(describe(event));
            if (also) also(handle, event);
        });
        // Joined only after run returns; a play still waiting on a future holds the test until it
        // is answered or within gives up after its limit.
        player.join();
        return code;
    }
    // For tests that need no handle on the application after the run.
    int run(const std::function<void(InProcessTransport&)>& play) {
        auto app = build();
        return run(app, play);
    }
};

// ---- building

void clear_host_variables() {
    // Each build test starts without either host variable, since earlier tests may have left them
    // set.
    for (const char* name : {host_variable, token_variable}) test::clear_variable(name);
}

TEST(ShellBuild, FailsWithoutATransport) {
    clear_host_variables();
    // With no transport and no host variables, the build finds no host.
    const auto app = Builder().build();
    ASSERT_FALSE(app.has_value());
    EXPECT_EQ(app.error(), "no webview host: VELN_WEBVIEW_HOST and VELN_WEBVIEW_TOKEN are not set");
}

TEST(ShellBuild, TakesTheHostVariablesOutOfTheEnvironment) {
    clear_host_variables();
    test::set_variable(host_variable, "127.0.0.1:0");
    test::set_variable(token_variable, "secret");
    const auto app = Builder().build();
    ASSERT_FALSE(app.has_value());
    // The build still fails; its message names the address given in the environment but never the
    // token's value.
    EXPECT_NE(app.error().find("127.0.0.1:0"), std::string::npos) << app.error();
    EXPECT_EQ(app.error().find("secret"), std::string::npos) << app.error();
    // Building takes both variables out of the environment even though it failed.
    EXPECT_FALSE(test::in_environment(host_variable));
    EXPECT_FALSE(test::in_environment(token_variable));
}

// A program that took the variables at its start gives the host itself.
TEST(ShellBuild, AGivenHostIsUsedAndTheEnvironmentIsLeftAlone) {
    clear_host_variables();
    test::set_variable(host_variable, "127.0.0.1:0");
    test::set_variable(token_variable, "secret");
    // An explicit nullopt means no host although both variables are set.
    const auto none = Builder().host(std::nullopt).build();
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), "no webview host: VELN_WEBVIEW_HOST and VELN_WEBVIEW_TOKEN are not set");
    const auto given = Builder().host(HostAddress{"127.0.0.1:1", "given"}).build();
    ASSERT_FALSE(given.has_value());
    EXPECT_NE(given.error().find("127.0.0.1:1"), std::string::npos) << given.error();
    // A given host leaves the environment as it was, so both variables remain until cleared below.
    EXPECT_TRUE(test::in_environment(host_variable));
    EXPECT_TRUE(test::in_environment(token_variable));
    // Cleared so the tests after this one do not see them.
    clear_host_variables();
}

TEST(ShellBuild, HandedOnPutsTheVariablesBackForItsLifetime) {
    clear_host_variables();
    {
        // HandedOn writes the address back into the environment and removes it again when
        // destroyed.
        const HandedOn handed_on(HostAddress{"127.0.0.1:5", "token"});
        EXPECT_TRUE(test::in_environment(host_variable));
        EXPECT_TRUE(test::in_environment(token_variable));
    }
    EXPECT_FALSE(test::in_environment(host_variable));
    EXPECT_FALSE(test::in_environment(token_variable));
    { const HandedOn nothing(std::nullopt); }
    EXPECT_FALSE(test::in_environment(host_variable));
}

TEST(ShellBuild, OneVariableAloneIsNoHostAndIsRemovedToo) {
    clear_host_variables();
    // The token alone is not a host, yet the build still removes it.
    test::set_variable(token_variable, "secret");
    const auto app = Builder().build();
    ASSERT_FALSE(app.has_value());
    EXPECT_NE(app.error().find("are not set"), std::string::npos);
    EXPECT_FALSE(test::in_environment(token_variable));
}

TEST_F(ShellApp, ATransportServesOneApplicationOnly) {
    auto first = build();
    // The first build has opened the transport, so this one is refused by the transport's open.
    const auto second = Builder().transport(transport).build();
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), "the in-process page is taken by another application");
}

// In the order start-up registers: the scheme, the setup hook, then the
// managed states, the command handler last. The hook still sees the states,
// and a call the page made before the loop ran waits for the hook.
TEST_F(ShellApp, RegistrationOrderDoesNotLimitWhatTheSetupHookSees) {
    std::vector<std::string> order;
    // Registered first but never fetched here; it only has to show up in the session's schemes.
    builder.register_scheme("veln", [](const RequestContext&, HttpRequest, Responder r) { r.respond(ok_text("")); })
        .setup([&](const AppHandle& app) -> RunResult {
            // Both states are registered after the hook, yet the hook reads them: "installer" and
            // 7.
            order.push_back("setup sees " + app.state<std::string>() + " and " + std::to_string(app.state<int>()));
            return app.create_window(labelled("main"));
        })
        .manage(std::string("installer"))
        .manage(7)
        .on_command([&](Invoke& call) {
            order.push_back("command " + call.name);
            call.resolver.resolve(nullptr);
            return true;
        });
    auto app = build();
    EXPECT_EQ(transport->schemes(), std::vector<std::string>{"veln"});
    // Invoked after build but before run; its answer has to wait until the setup hook has
    // finished.
    auto early = transport->invoke("early");
    const int code = run(app, [&](InProcessTransport&) { EXPECT_EQ(within(std::move(early)), Settlement(nullptr)); });
    EXPECT_EQ(code, 0);
    // The hook's entry comes first although the command arrived before the loop ran.
    EXPECT_EQ(order, (std::vector<std::string>{"setup sees installer and 7", "command early"}));
}

// ---- windows and the run events

TEST_F(ShellApp, SetupHookWindowReachesTheHostWithItsAttributes) {
    builder.setup([](const AppHandle& app) {
        WindowDescription window;
        window.attributes = {
            .label = "main",
            .url = scheme_origin("veln") + "/",
            .title = "Tool Setup",
            .width = 640,
            .height = 480.5,
            .resizable = false,
            .maximizable = false,
            .minimizable = true,
            .closable = false,
            .decorations = false,
            .centered = true,
            .init_scripts = {"window.a = 1;"},
            .page_commands = {PageCommand::listen, PageCommand::minimize, PageCommand::start_dragging}};
        return app.create_window(std::move(window));
    });
    // An empty play just closes the window, so the run ends normally with code 0.
    EXPECT_EQ(run([](InProcessTransport&) {}), 0);
    const auto windows = transport->windows();
    ASSERT_EQ(windows.size(), 1u);
    const auto& main = windows[0];
    EXPECT_EQ(main.url, "http://veln.localhost/");
    EXPECT_EQ(main.url.size(), 22u);
    EXPECT_EQ(main.title, "Tool Setup");
    EXPECT_EQ(main.width, 640);
    EXPECT_EQ(main.height, 480.5);
    EXPECT_FALSE(main.resizable);
    EXPECT_FALSE(main.maximizable);
    EXPECT_TRUE(main.minimizable);
    EXPECT_FALSE(main.closable);
    EXPECT_FALSE(main.decorations);
    EXPECT_TRUE(main.centered);
    EXPECT_EQ(main.init_scripts, std::vector<std::string>{"window.a = 1;"});
    EXPECT_EQ(main.page_commands.size(), 3u);
    // Closing the only window requests an exit without a code, then the loop exits.
    EXPECT_EQ(events, (std::vector<std::string>{"ready", "exit_requested", "exit"}));
}

TEST_F(ShellApp, WindowsAreRefusedOffTheMainThreadAndTwiceUnderOneLabel) {
    std::vector<std::string> errors;
    builder.setup([&](const AppHandle& app) -> RunResult {
        WindowDescription window = labelled("main");
        if (auto made = app.create_window(window); !made) return made;
        // The same description again: the label "main" is already taken.
        errors.push_back(outcome(app.create_window(window)));
        // Joined at once, so errors is never written by two threads together.
        std::thread([&] { errors.push_back(outcome(app.create_window(window))); }).join();
        window.attributes.label = "";
        // An empty label is refused as well.
        errors.push_back(outcome(app.create_window(window)));
        return {};
    });
    EXPECT_EQ(run([](InProcessTransport&) {}), 0);
    EXPECT_EQ(errors, (std::vector<std::string>{"a window labelled main exists already",
                                                "windows are created on the main thread of a running application",
                                                "a window needs a label"}));
    // Only the first window reached the host.
    EXPECT_EQ(transport->windows().size(), 1u);
}

TEST_F(ShellApp, FailedSetupEndsWithCode1WithoutReady) {
    // The host refuses the window, so the setup hook's create_window fails: no ready event, code
    // 1, and the host is told the same code.
    transport->refuse_windows("no display");
    with_main_window();
    EXPECT_EQ(run([](InProcessTransport&) {}), 1);
    EXPECT_EQ(events, std::vector<std::string>{"exit"});
    EXPECT_EQ(transport->exit_code(), 1);
}

TEST_F(ShellApp, ExitFromAnotherThreadEndsTheLoopWithItsCode) {
    with_main_window();
    builder.on_command([](Invoke& call) {
        // exit is called from a worker thread, after the command handler has returned.
        call.app.runtime().spawn([app = call.app] { app.exit(20759); });
        return true;  // never settled: the call ends unanswered with the application
    });
    int code_seen_at_exit = -1;
    auto app = build();
    // The page polls up to 1000 times at 10 ms, about ten seconds, until the exit has reached the
    // host, and only then lets the player close the window.
    const int code = run(
        app,
        [](InProcessTransport& page) {
            (void)page.invoke("quit");
            // Closing the window now would race the exit.
            for (int i = 0; i < 1000 && !page.exit_code(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        },
        [&](const AppHandle&, const RunEvent& event) {
            // Still -1 here when the host has not yet been told of the exit.
            if (event.kind == RunEvent::Kind::exit) code_seen_at_exit = transport->exit_code().value_or(-1);
        });
    // The code given to exit becomes both run's result and the host's exit code.
    EXPECT_EQ(code, 20759);
    EXPECT_EQ(transport->exit_code(), 20759);
    // The exit event comes before the framework tells the host.
    EXPECT_EQ(code_seen_at_exit, -1);
    EXPECT_EQ(events, (std::vector<std::string>{"ready", "exit_requested 20759", "exit"}));
}

// One way for the application to end: what the page does, the code run should give, and the
// expected text of the exit_requested event.
struct Ending {
    const char* name;
    std::function<void(InProcessTransport&)> act;
    int code;
    const char* requested;
};

class ShellAppEnding : public ShellApp, public ::testing::WithParamInterface<Ending> {};

TEST_P(ShellAppEnding, GivesItsCodeAndEvents) {
    with_main_window();
    // The window is the only one, so whatever act does ends the run.
    EXPECT_EQ(run(GetParam().act), GetParam().code);
    EXPECT_EQ(events, (std::vector<std::string>{"ready", GetParam().requested, "exit"}));
}

// A closed window ends with 0, a lost host with 1; each test is named after its name field.
INSTANTIATE_TEST_SUITE_P(
    Shell, ShellAppEnding,
    ::testing::Values(Ending{"window_closed", [](InProcessTransport& p) { p.close_window(); }, 0, "exit_requested"},
                      Ending{"host_lost", [](InProcessTransport& p) { p.lose_host("connection reset"); }, 1,
                             "exit_requested"}),
    [](const auto& instance) { return instance.param.name; });

TEST_F(ShellApp, ClosingOneOfTwoWindowsKeepsRunning) {
    builder.setup([](const AppHandle& app) -> RunResult {
        for (const char* label : {"main", "other"}) {
            if (auto made = app.create_window(labelled(label)); !made) return made;
        }
        return {};
    });
    // Answers every command with "alive", so a reply shows the loop is still serving.
    builder.on_command([](Invoke& call) { return call.resolver.resolve("alive"); });
    EXPECT_EQ(run([](InProcessTransport& page) {
                  // With "other" closed, "main" remains and the application keeps running; the
                  // player closes "main" afterwards to end the run.
                  page.close_window("other");
                  EXPECT_EQ(within(page.invoke("ping")), Settlement("alive"));
              }),
              0);
}

// ---- navigation

TEST_F(ShellApp, NavigationFilterDecidesPerWindow) {
    builder.setup([](const AppHandle& app) -> RunResult {
        const auto filter = [](std::string_view url) {
            // A filter that throws counts as a refusal, as the navigation to /throw below shows.
            if (url == "http://veln.localhost/throw") throw std::runtime_error("filter broke");
            return url.starts_with("http://veln.localhost/");
        };
        if (auto made = app.create_window(labelled("main", filter)); !made) return made;
        return app.create_window(labelled("free"));
    });
    EXPECT_EQ(run([](InProcessTransport& page) {
                  EXPECT_TRUE(within(page.navigate("http://veln.localhost/page2.html")));
                  EXPECT_FALSE(within(page.navigate("https://example.com/")));
                  EXPECT_FALSE(within(page.navigate("http://veln.localhost")));
                  EXPECT_FALSE(within(page.navigate("http://veln.localhost/throw")));
                  // "free" has no filter, so every navigation there is allowed.
                  EXPECT_TRUE(within(page.navigate("https://example.com/", "free")));
                  // A window that does not exist refuses every navigation.
                  EXPECT_FALSE(within(page.navigate("http://veln.localhost/", "nowhere")));
                  page.close_window("free");
              }),
              0);
}

// ---- the custom scheme

struct Fetched {
    const char* path;
    int status;
    const char* body;
};

class ShellAppScheme : public ShellApp, public ::testing::WithParamInterface<Fetched> {
protected:
    void SetUp() override {
        // The handler answers by path: /echo returns method, content type and body, /twice answers
        // twice, /later answers from a worker, /throw throws, and any other path answers nothing.
        builder.register_scheme("veln", [this](const RequestContext& context, HttpRequest request, Responder r) {
            EXPECT_EQ(std::this_thread::get_id(), main_thread);
            EXPECT_EQ(context.window, "main");
            // Strips the 21-character origin, leaving for example "/echo".
            const std::string path = request.url.substr(std::string("http://veln.localhost").size());
            if (path == "/echo") {
                // Looked up in lower case while the request spells it "Content-Type", so a match
                // shows the lookup ignores case.
                const std::string* type = find_header(request.headers, "content-type");
                r.respond(ok_text(request.method + " " + (type ? *type : "-") + " " + text(request.body)));
            } else if (path == "/twice") {
                // Only the first respond goes through; the second reports false and the page sees
                // "first".
                EXPECT_TRUE(r.respond(ok_text("first")));
                EXPECT_FALSE(r.respond(ok_text("second")));
            } else if (path == "/later") {
                // The responder is copied into the task, so the request stays open after the
                // handler has returned.
                context.app.runtime().spawn([r] { r.respond(ok_text("from a worker")); });
            } else if (path == "/throw") {
                throw std::runtime_error("handler broke");
            }
            // Any other path: the responder is dropped unanswered.
        });
    }
};

TEST_P(ShellAppScheme, AnswersEachRequestOnce) {
    with_main_window();
    const Fetched expected = GetParam();
    EXPECT_EQ(run([&](InProcessTransport& page) {
                  // Every path gets the same POST with a text/x-test body of "hi".
                  HttpRequest request{.method = "POST",
                                      .url = std::string("http://veln.localhost") + expected.path,
                                      .headers = {{"Content-Type", "text/x-test"}},
                                      .body = {'h', 'i'}};
                  const auto response = within(page.fetch("veln", std::move(request)));
                  EXPECT_EQ(response.status, expected.status);
                  EXPECT_EQ(text(response.body), expected.body);
              }),
              0);
}

// /throw and /dropped are answered 500 with the framework's own text; each test name is its path
// without the leading slash.
INSTANTIATE_TEST_SUITE_P(Shell, ShellAppScheme,
                         ::testing::Values(Fetched{"/echo", 200, "POST text/x-test hi"},
                                           Fetched{"/twice", 200, "first"}, Fetched{"/later", 200, "from a worker"},
                                           Fetched{"/throw", 500, "the scheme handler failed"},
                                           Fetched{"/dropped", 500, "the scheme handler gave no response"}),
                         [](const auto& instance) { return std::string(instance.param.path + 1); });

TEST_F(ShellApp, UnknownSchemeIsNotFound) {
    with_main_window();
    run([](InProcessTransport& page) {
        HttpRequest request;
        request.url = "http://other.localhost/";
        // No handler is registered for "other", so the framework answers 404.
        EXPECT_EQ(within(page.fetch("other", std::move(request))).status, 404);
    });
}

// ---- commands

struct Called {
    const char* name;
    Json args;
    Settlement expected;
};

// Never registered with manage, so looking it up always fails.
struct Unmanaged {};

class ShellAppCommand : public ShellApp, public ::testing::WithParamInterface<Called> {
protected:
    void SetUp() override {
        with_main_window();
        // Returning false makes the name an unknown command; returning true means the handler took
        // the call, answered or not.
        builder.on_command([this](Invoke& call) {
            EXPECT_EQ(std::this_thread::get_id(), main_thread);
            if (call.name == "echo") return call.resolver.resolve(call.args);
            if (call.name == "write") {
                // Fails when "line" is missing or is not a string, each with its own message.
                const auto line = arg<std::string>(call.args, "line");
                if (!line) return call.resolver.reject(line.error());
                return call.resolver.resolve("wrote " + *line);
            }
            if (call.name == "twice") {
                // Only the first settlement counts: the page gets 1, and the later rejection is
                // lost.
                call.resolver.resolve(1);
                call.resolver.reject("again");
                return true;
            }
            // Taken but never answered; the page still receives a rejection.
            if (call.name == "silent") return true;
            // The exception becomes a rejection naming the command and the exception's text.
            if (call.name == "boom") throw std::runtime_error("bad state");
            if (call.name == "needs_state") {
                const auto state = managed<Unmanaged>(call.app);
                return state ? call.resolver.resolve(nullptr) : call.resolver.reject(state.error());
            }
            if (call.name == "start") {
                // What `start` does: a command task that awaits a blocking run.
                call.app.runtime().spawn([app = call.app, resolver = call.resolver] {
                    // The blocking run throws, so then receives a failed TaskResult whose
                    // description becomes the rejection; a run that returned an error or succeeded
                    // takes the other two branches.
                    app.runtime()
                        .spawn_blocking([]() -> RunResult { throw std::runtime_error("boom"); })
                        .then([resolver](TaskResult<RunResult> ended) {
                            if (!ended)
                                resolver.reject(ended.error().description);
                            else if (!*ended)
                                resolver.reject(ended->error());
                            else
                                resolver.resolve(nullptr);
                        });
                });
                return true;
            }
            return false;
        });
    }
};

TEST_P(ShellAppCommand, SettlesWithTheExpectedValue) {
    EXPECT_EQ(run([](InProcessTransport& page) {
                  EXPECT_EQ(within(page.invoke(GetParam().name, GetParam().args)), GetParam().expected);
              }),
              0);
}

// Test names get the index appended because "write" appears three times; "Start" shows that names
// are matched with case, and "echo" that argument keys keep their order, b before a.
INSTANTIATE_TEST_SUITE_P(
    Shell, ShellAppCommand,
    ::testing::Values(Called{"echo", Json{{"b", 1}, {"a", 2}}, Json{{"b", 1}, {"a", 2}}},
                      Called{"write", Json{{"line", "y"}}, "wrote y"},
                      Called{"write", Json::object(), rejected("missing argument `line`")},
                      Called{"write", Json{{"line", 3}}, rejected("argument `line` must be a string")},
                      Called{"twice", Json::object(), 1},
                      Called{"silent", Json::object(), rejected("the command ended without an answer")},
                      Called{"boom", Json::object(), rejected("command `boom` failed: bad state")},
                      Called{"needs_state", Json::object(),
                             rejected("the command needs state the application does not hold")},
                      Called{"start", Json::object(), rejected("the task failed: boom")},
                      Called{"Start", Json::object(), rejected("unknown command `Start`")},
                      Called{"nope", Json::object(), rejected("unknown command `nope`")}),
    [](const auto& instance) { return std::string(instance.param.name) + "_" + std::to_string(instance.index); });

TEST_F(ShellApp, WithoutACommandHandlerEveryCommandIsUnknown) {
    with_main_window();
    // Without on_command the framework declares even "start" unknown.
    run([](InProcessTransport& page) { EXPECT_EQ(within(page.invoke("start")), rejected("unknown command `start`")); });
}

// ---- managed state

struct Pinned {
    std::mutex lock;  // cannot move
    int value = 0;
};

TEST_F(ShellApp, ManagedStateIsFoundByTypeAndSharedByReference) {
    with_main_window();
    // Two ints are managed and the command adds 5, so the first value registered for a type is the
    // one kept; Pinned is held through a unique_ptr since it cannot move.
    builder.manage(5).manage(std::string("first")).manage(9).manage(std::make_unique<Pinned>());
    builder.on_command([](Invoke& call) {
        Pinned& pinned = call.app.state<Pinned>();
        std::lock_guard lock(pinned.lock);
        pinned.value += call.app.state<int>();
        call.app.state<std::string>() += "+";
        return call.resolver.resolve(pinned.value);
    });
    auto app = build();
    EXPECT_EQ(run(app,
                  [](InProcessTransport& page) {
                      // Each call adds 5 to the shared Pinned, giving 5 and then 10.
                      EXPECT_EQ(within(page.invoke("add")), Settlement(5));
                      EXPECT_EQ(within(page.invoke("add")), Settlement(10));
                  }),
              0);
    const AppHandle handle = app.handle();
    // Both commands appended to the same string, which is still seen after the run.
    EXPECT_EQ(handle.state<std::string>(), "first++");
    // try_state points at the very object state returns; a type never managed gives null.
    EXPECT_EQ(&handle.state<int>(), handle.try_state<int>());
    EXPECT_EQ(handle.try_state<double>(), nullptr);
}

TEST_F(ShellApp, MissingStateEndsTheProgram) {
    auto app = build();
    const AppHandle handle = app.handle();
    // state on a type never managed ends the process with a message containing "no managed state".
    EXPECT_DEATH(handle.state<Unmanaged>(), "no managed state");
}

// ---- events

TEST_F(ShellApp, EventsReachEveryListenerInOrderFromAnotherThread) {
    with_main_window();
    constexpr int count = 50;
    builder.on_command([](Invoke& call) {
        // The emits come from a blocking-pool thread, and the command is resolved only after the
        // last one.
        call.app.runtime().spawn_blocking([app = call.app, resolver = call.resolver] {
            for (int i = 0; i < count; ++i) app.emit("veln:progress", Json{{"done", i}});
            app.emit("veln:exit", 3);
            resolver.resolve(nullptr);
        });
        return true;
    });
    std::mutex mutex;
    std::vector<int> first, second, exits;
    std::vector<std::thread::id> threads;
    // Listeners are added before build; two listen to the same progress event.
    transport->listen("veln:progress", [&](const Json& payload) {
        std::lock_guard lock(mutex);
        first.push_back(payload["done"].get<int>());
        threads.push_back(std::this_thread::get_id());
    });
    transport->listen("veln:progress", [&](const Json& payload) {
        std::lock_guard lock(mutex);
        second.push_back(payload["done"].get<int>());
    });
    transport->listen("veln:exit", [&](const Json& payload) {
        std::lock_guard lock(mutex);
        exits.push_back(payload.get<int>());
    });
    auto app = build();
    // The resolve follows every emit, and listeners are called on the emitting thread, so all
    // payloads are recorded before the answer arrives.
    run(app, [](InProcessTransport& page) { EXPECT_EQ(within(page.invoke("run")), Settlement(nullptr)); });
    std::vector<int> expected(count);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(first, expected);
    EXPECT_EQ(second, expected);
    EXPECT_EQ(exits, std::vector<int>{3});
    ASSERT_FALSE(threads.empty());
    // The first listener call ran off the main thread.
    EXPECT_NE(threads[0], main_thread);
    // Once the run has ended, emit reports that the application has exited.
    EXPECT_EQ(outcome(app.handle().emit("veln:exit", 0)), "the application has exited");
}

// A transport serialises the payload; text that is not UTF-8 makes that
// throw, which must reach the emitter as an error.
TEST_F(ShellApp, PayloadThatCannotBeSerialisedIsAnErrorNotACrash) {
    // dump throws on the lone byte 0xFF, which is not UTF-8.
    transport->listen("bad", [](const Json& payload) { (void)payload.dump(); });
    auto app = build();
    // Emitted without running the application; the failure must come back as an error naming the
    // event.
    const auto sent = app.handle().emit("bad", std::string("\xff"));
    ASSERT_FALSE(sent.has_value());
    EXPECT_NE(sent.error().find("cannot deliver bad"), std::string::npos) << sent.error();
}

}  // namespace
}  // namespace veln::shell
