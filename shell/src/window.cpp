#include "shell/window.hpp"

namespace veln::shell {

std::string_view as_str(PageCommand command) {
    switch (command) {
        case PageCommand::listen: return "listen";
        case PageCommand::minimize: return "minimize";
        case PageCommand::start_dragging: return "start_dragging";
    }
    return "unknown";
}

std::string scheme_origin(std::string_view scheme) { return "http://" + std::string(scheme) + ".localhost"; }

}  // namespace veln::shell
