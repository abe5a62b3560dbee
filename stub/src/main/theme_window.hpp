// The theme's window: one fixed-size webview on the "veln" scheme, the page
// script injected into every page, navigation kept inside the theme.
#pragma once

#include <string>

#include "shell/application.hpp"

namespace veln {

struct WindowSetup {
    std::string title;
    std::string script;  // the page script with the Info object filled in
    double width = 0;
    double height = 0;
    bool frame = true;
    bool minimize = true;
    bool close = true;
};

// The setup hook: creates the window "main" when the framework is ready.
shell::SetupHook setup_window(WindowSetup setup);

// Answers a request of the "veln" scheme from the managed Theme, at once.
void serve_theme_request(const shell::RequestContext& context, shell::HttpRequest request, shell::Responder responder);

}  // namespace veln
