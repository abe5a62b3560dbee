// A window run of the framework layer alone, for the test through the real
// webview host. The page, one line from the scheme "veln", passes on the
// greeting its initialization script left, gets the answer, and when the
// event "ping" comes it asks to quit with the code the event carried. The
// code is 23 only when every step went as it should. With --end-at-exit the
// run-event callback ends the process at the exit event with 20759 instead
// (whose low 8 bits are 23), which the host can learn only from the stub.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "shell/application.hpp"
#include "shell/command.hpp"
#include "shell/window.hpp"

using namespace veln::shell;

namespace {

constexpr std::string_view page =
    "<!doctype html><title>page</title><script>const v = window.__VELN__; "
    "v.event.listen('ping', (e) => v.invoke('quit', {code: e.payload.code}))"
    ".then(() => v.invoke('greet', {text: window.greeting}))"
    ".then((answer) => { if (answer !== 'hello back') v.invoke('quit', {code: 3}); });</script>\n";

constexpr int success = 23;
constexpr int wrong_greeting = 4;
constexpr int too_late = 5;
constexpr int success_beyond_a_byte = 20759;

}  // namespace

int main(int argc, char** argv) {
    const bool end_at_exit = argc > 1 && std::strcmp(argv[1], "--end-at-exit") == 0;
    const std::string start = scheme_origin("veln") + "/";
    Builder builder;
    builder.register_scheme("veln", [](const RequestContext&, HttpRequest request, Responder responder) {
        if (request.url != scheme_origin("veln") + "/") {
            responder.respond({404, {{"Content-Type", "text/plain"}}, {}});
            return;
        }
        responder.respond({200, {{"Content-Type", "text/html; charset=utf-8"}}, {page.begin(), page.end()}});
    });
    builder.setup([start](const AppHandle& app) {
        // A page that never calls ends the run rather than the test's time.
        app.runtime().spawn_blocking([app] {
            std::this_thread::sleep_for(std::chrono::seconds(60));
            app.exit(too_late);
        });
        WindowDescription window;
        window.attributes.label = "main";
        window.attributes.url = start;
        window.attributes.title = "shell page";
        window.attributes.width = 400;
        window.attributes.height = 300;
        window.attributes.init_scripts = {"window.greeting = 'hello';"};
        window.attributes.page_commands = {PageCommand::listen};
        window.navigation_filter = [start](std::string_view url) { return url.starts_with(start); };
        return app.create_window(std::move(window));
    });
    builder.on_command([](Invoke& call) {
        if (call.name == "greet") {
            const auto text = arg<std::string>(call.args, "text");
            const bool right = text && *text == "hello";
            (void)call.app.emit("ping", Json{{"code", right ? success : wrong_greeting}});
            call.resolver.resolve(right ? *text + " back" : std::string("?"));
            return true;
        }
        if (call.name == "quit") {
            const auto code = arg<int>(call.args, "code");
            call.resolver.resolve(nullptr);
            call.app.exit(code ? *code : 2);
            return true;
        }
        return false;
    });
    auto app = std::move(builder).build();
    if (!app) {
        std::fprintf(stderr, "shell_page: %s\n", app.error().c_str());
        return 2;
    }
    return app->run([end_at_exit](const AppHandle& handle, const RunEvent& event) {
        if (end_at_exit && event.kind == RunEvent::Kind::exit) handle.end_process(success_beyond_a_byte);
    });
}
