// The application: built once from its schemes, setup hook, managed state
// and command handler, then run on the main thread until it exits.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "base/run_result.hpp"
#include "shell/application_handle.hpp"
#include "shell/command.hpp"
#include "shell/host_env.hpp"
#include "shell/http.hpp"
#include "shell/once.hpp"
#include "shell/transport.hpp"

namespace veln::shell {

// Answers one scheme request. Copies share the request: the first response
// goes out, later ones are ignored, and a request left unanswered gets a 500.
class Responder {
public:
    explicit Responder(Once<HttpResponse> once) : once_(std::move(once)) {}
    bool respond(HttpResponse response) const { return once_.send(std::move(response)); }

private:
    Once<HttpResponse> once_;
};

struct RequestContext {
    AppHandle app;
    std::string window;
};

using SchemeHandler = std::function<void(const RequestContext&, HttpRequest, Responder)>;
using SetupHook = std::move_only_function<RunResult(const AppHandle&)>;

struct RunEvent {
    enum class Kind : unsigned char {
        ready,           // the setup hook has succeeded
        exit_requested,  // through exit(code), or no window is left (no code)
        exit,            // the last event; the loop ends after it
    };
    Kind kind;
    std::optional<int> code;  // exit_requested only
};

using RunEventHandler = std::function<void(const AppHandle&, const RunEvent&)>;

class Application {
public:
    Application(Application&&) noexcept = default;
    Application& operator=(Application&&) noexcept = default;
    ~Application();

    // Calls the setup hook, then runs the event loop on the calling thread
    // until the application exits, and gives the exit code: the one given to
    // exit(), 0 when the last window closed, 1 when the setup hook failed or
    // the host was lost. Blocking tasks still running are not waited for.
    int run(RunEventHandler on_event = {});

    AppHandle handle() const;

private:
    friend class Builder;
    explicit Application(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}
    std::shared_ptr<detail::Core> core_;
};

class Builder {
public:
    Builder();
    Builder(Builder&&) noexcept;
    Builder& operator=(Builder&&) noexcept;
    ~Builder();

    // Requests for "http://{scheme}.localhost/…" go to the handler, on the
    // main thread; it may answer later from any thread.
    Builder& register_scheme(std::string scheme, SchemeHandler handler);
    Builder& setup(SetupHook hook);
    // Hands over state, looked up by type; a second value of a type already
    // managed is dropped (the first stays).
    template <class T>
    Builder& manage(T value) {
        return manage(std::make_unique<T>(std::move(value)));
    }
    // For state that cannot move (it holds locks).
    template <class T>
    Builder& manage(std::unique_ptr<T> value) {
        return manage_erased(typeid(T), std::shared_ptr<void>(std::move(value)));
    }
    Builder& on_command(CommandHandler handler);
    // The page connection; without one the webview host given to host(),
    // or else named by the environment, is used (see host_env.hpp).
    Builder& transport(std::shared_ptr<Transport> transport);
    // The webview host's address, for a program that took it from its
    // environment when it started; none means no host.
    Builder& host(std::optional<HostAddress> host);

    // Consumes the builder. Fails with a text when no transport can be had
    // or it cannot open.
    std::expected<Application, std::string> build();

private:
    Builder& manage_erased(std::type_index type, std::shared_ptr<void> value);
    std::shared_ptr<detail::Core> core_;
};

}  // namespace veln::shell
