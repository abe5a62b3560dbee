// The connection between the framework and whatever shows the page: a
// webview host over JSON lines, or the in-process page of the tests.
//
// The host side delivers messages into the framework's event loop; each
// message that carries an id expects exactly one answer with that id:
//
//   host -> stub (Inbox)                      stub -> host (Transport)
//   SchemeRequest  {id, window, scheme, req}  respond(id, response)
//   CommandCall    {id, window, name, args}   settle(id, settlement)
//   NavigationCheck{id, window, url}          answer_navigation(id, allow)
//   WindowClosed   {window}                   -
//   HostLost       {reason}                   -
//                                             create_window(attributes) -> ok | error text
//                                             emit(event, payload): to every listener
//                                             exit(code): the application ends
//
// Each message is one plain record, so a backend can carry it as one JSON
// line; answers may come from any thread and in any order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/run_result.hpp"
#include "shell/command.hpp"
#include "shell/http.hpp"
#include "shell/json.hpp"
#include "shell/window.hpp"

namespace veln::shell {

// A request of the page for an address of a registered custom scheme.
struct SchemeRequest {
    std::uint64_t id = 0;
    std::string window;
    std::string scheme;
    HttpRequest request;
};

// A call of one of the stub's commands (the host answers the framework's
// own page commands itself, refusing those the window does not list).
struct CommandCall {
    std::uint64_t id = 0;
    std::string window;
    std::string name;
    Json args = Json::object();
};

// A navigation the window is about to make; it happens only if allowed.
struct NavigationCheck {
    std::uint64_t id = 0;
    std::string window;
    std::string url;
};

// The window closed: the user closed it, or its page died.
struct WindowClosed {
    std::string window;
};

// The host went away (its connection broke); no more messages follow.
struct HostLost {
    std::string reason;
};

using HostMessage = std::variant<SchemeRequest, CommandCall, NavigationCheck, WindowClosed, HostLost>;

// Safe to call from any thread, until the transport's exit() returns.
using Inbox = std::function<void(HostMessage)>;

// What the host needs to know before anything else.
struct Session {
    std::vector<std::string> schemes;  // the registered custom schemes
    Inbox inbox;
};

// Implementations must accept respond, settle and emit from any thread, and
// ignore every call after exit().
class Transport {
public:
    virtual ~Transport() = default;

    // Called once, when the application is built; an error fails the build.
    virtual RunResult open(Session session) = 0;

    // Called on the main thread; returns when the host made the window or refused.
    virtual RunResult create_window(const WindowAttributes& window) = 0;

    virtual void respond(std::uint64_t id, HttpResponse response) = 0;
    virtual void settle(std::uint64_t id, Settlement settlement) = 0;
    virtual void answer_navigation(std::uint64_t id, bool allow) = 0;
    virtual RunResult emit(std::string_view event, const Json& payload) = 0;

    // The last call: the application has ended with this code.
    virtual void exit(int code) = 0;
};

}  // namespace veln::shell
