// A window as the setup hook describes it to the framework.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace veln::shell {

// The framework's own page commands; a window's page may use only those it lists.
enum class PageCommand : unsigned char {
    listen,          // listen for events (and stop listening)
    minimize,        // minimize the window
    start_dragging,  // start moving the window with the mouse
};

// Everything the host applies when it creates the window.
struct WindowAttributes {
    std::string label;
    std::string url;  // the start address, loaded unchanged
    std::string title;
    double width = 800;  // inner size in logical units (scaled by the display)
    double height = 600;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;  // native frame and title bar
    bool centered = false;
    std::vector<std::string> init_scripts;  // main frame only, before any page script, in order
    std::vector<PageCommand> page_commands;
};

// Gives whether a navigation of the window to the address may happen.
using NavigationFilter = std::function<bool(std::string_view url)>;

struct WindowDescription {
    WindowAttributes attributes;
    NavigationFilter navigation_filter;  // none: every navigation happens
};

// The address under which the host serves a custom scheme: an http origin
// whose host is formed from the scheme name ("http://veln.localhost").
std::string scheme_origin(std::string_view scheme);

}  // namespace veln::shell
