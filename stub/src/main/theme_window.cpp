/*
 * Builds the theme's window and answers its page's requests. setup_window captures the setup in a
 * hook that, once given the application handle, creates the window labelled "main" at the theme's
 * start address, with the page script injected and navigation passed through allow_navigation.
 * serve_theme_request answers each scheme request from the Theme the application manages, passing
 * its status, content type and body straight through.
 */
#include "main/theme_window.hpp"

#include <utility>

#include "theme/theme_address.hpp"
#include "theme/theme_server.hpp"

namespace veln {

shell::SetupHook setup_window(WindowSetup setup) {
    // The lambda is mutable so the title and script can be moved out of the captured setup instead
    // of copied.
    return [setup = std::move(setup)](const shell::AppHandle& app) mutable -> RunResult {
        shell::WindowDescription window;
        auto& a = window.attributes;
        a.label = "main";
        a.url = std::string(theme_start_address);
        a.title = std::move(setup.title);
        a.width = setup.width;
        a.height = setup.height;
        a.resizable = false;
        a.maximizable = false;
        a.minimizable = setup.minimize;
        a.closable = setup.close;
        a.decorations = setup.frame;
        a.centered = true;
        a.init_scripts.push_back(std::move(setup.script));
        a.page_commands = {shell::PageCommand::listen, shell::PageCommand::minimize,
                           shell::PageCommand::start_dragging};
        window.navigation_filter = allow_navigation;
        return app.create_window(std::move(window));
    };
}

void serve_theme_request(const shell::RequestContext& context, shell::HttpRequest request, shell::Responder responder) {
    ThemeResponse answer = context.app.state<Theme>().serve(request_path(request.url));
    shell::HttpResponse response;
    response.status = answer.status;
    response.headers = {{"Content-Type", answer.content_type}};
    response.body = std::move(answer.body);
    responder.respond(std::move(response));
}

}  // namespace veln
