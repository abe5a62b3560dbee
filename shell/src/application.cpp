/*
 * Runs the application's event loop on the thread that calls run and routes what the page
 * connection sends into it. Builder fills a shared Core with schemes, setup hook, managed state
 * and command handler; build then finds a transport, opens a session whose inbox posts host
 * messages onto Core's queue, and creates the runtime. Application::run calls the setup hook, then
 * takes queue items until an exit request, the last window closing or a lost host sets the exit
 * code, dispatching scheme requests, command calls and navigation checks to their handlers.
 * AppHandle copies share the Core, post exit requests from any thread and refuse main-thread work
 * elsewhere.
 */
#include "shell/application.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "shell/host_env.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace veln::shell {

namespace {

// Queued by AppHandle::exit, so an exit is handled on the loop thread in order with host messages.
struct ExitRequest {
    int code;
};

using LoopItem = std::variant<HostMessage, ExitRequest>;

// Merges several lambdas into one visitor for std::visit, one lambda per alternative.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

// The framework's own plain-text answers, such as the 404 for an unknown scheme and the 500s for
// failed handlers.
HttpResponse text_response(int status, std::string_view text) {
    return {status, {{"Content-Type", "text/plain; charset=utf-8"}}, {text.begin(), text.end()}};
}

}  // namespace

namespace detail {

// Shared through shared_ptr by the Builder, the Application and every AppHandle, so it lives as
// long as any of them.
struct Core {
    std::shared_ptr<Transport> transport;
    // Set by Builder::host even when it is given no address, so build then fails instead of
    // reading the environment.
    bool host_given = false;
    std::optional<HostAddress> host;
    std::map<std::string, SchemeHandler, std::less<>> schemes;
    SetupHook setup;
    CommandHandler command;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states;

    // Main thread only, once running.
    std::thread::id main_thread;
    // Live windows by label with their navigation filters; an empty filter allows every
    // navigation.
    std::map<std::string, NavigationFilter, std::less<>> windows;
    bool ran = false;
    int exit_code = 0;

    // Guards only queue; the fields above it are used without this lock.
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<LoopItem> queue;
    // Atomic because emit reads it from any thread; once set, emits fail with a message.
    std::atomic<bool> exited{false};

    // Last, so its workers are joined before the state they may use goes.
    std::unique_ptr<Runtime> runtime;

    // Called from any thread (the session inbox, AppHandle::exit); notifies after unlocking so the
    // woken loop does not block again on the mutex.
    void post(LoopItem item) {
        {
            std::lock_guard lock(mutex);
            queue.push_back(std::move(item));
        }
        wake.notify_one();
    }

    // Blocks until an item arrives and hands items out first in, first out; only the run loop
    // calls it.
    LoopItem next() {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return !queue.empty(); });
        LoopItem item = std::move(queue.front());
        queue.pop_front();
        return item;
    }
};

}  // namespace detail

// ---- AppHandle

RunResult AppHandle::emit(std::string_view event, const Json& payload) const {
    if (core_->exited) return std::unexpected(std::string("the application has exited"));
    try {
        return core_->transport->emit(event, payload);
    } catch (const std::exception& error) {
        // Serialising a payload can throw (text that is not UTF-8, say).
        return std::unexpected(std::string("cannot deliver ") + std::string(event) + ": " + error.what());
    }
}

// Only queues the request: once the loop has an exit code it stops reading the queue, so later
// requests have no effect.
void AppHandle::exit(int code) const { core_->post(ExitRequest{code}); }

void AppHandle::end_process(int code) const {
    // Set before the transport is told, so emits racing from other threads fail here rather than
    // reach an exiting transport.
    core_->exited = true;
    core_->transport->exit(code);
#ifdef _WIN32
    // Neither call returns, so the exit event's remaining steps in run are skipped.
    ExitProcess(static_cast<UINT>(code));
#else
    std::_Exit(code);
#endif
}

RunResult AppHandle::create_window(WindowDescription window) const {
    detail::Core& core = *core_;
    // windows is used without a lock, so only the loop thread may change it; main_thread is unset
    // until run starts.
    if (!core.ran || std::this_thread::get_id() != core.main_thread)
        return std::unexpected(std::string("windows are created on the main thread of a running application"));
    const std::string& label = window.attributes.label;
    if (label.empty()) return std::unexpected(std::string("a window needs a label"));
    if (core.windows.contains(label)) return std::unexpected("a window labelled " + label + " exists already");
    // The window is recorded only after the transport made it, so a failed creation leaves no
    // entry.
    if (auto made = core.transport->create_window(window.attributes); !made) return made;
    core.windows.emplace(label, std::move(window.navigation_filter));
    return {};
}

Runtime& AppHandle::runtime() const { return *core_->runtime; }

// Null when nothing was managed for the type; the templates cast the result back to T.
void* AppHandle::find_state(std::type_index type) const {
    const auto found = core_->states.find(type);
    return found == core_->states.end() ? nullptr : found->second.get();
}

void AppHandle::missing_state(const char* type) {
    std::fprintf(stderr, "internal error: no managed state of type %s\n", type);
    std::abort();
}

// ---- Application

namespace {

// The responder holds the transport and request id, so a handler may answer later from another
// thread; the second lambda gives the 500 for a request whose responders are all dropped
// unanswered.
void dispatch(const AppHandle& app, detail::Core& core, SchemeRequest message) {
    const auto transport = core.transport;
    const Responder responder(Once<HttpResponse>(
        [transport, id = message.id](HttpResponse response) { transport->respond(id, std::move(response)); },
        [] { return text_response(500, "the scheme handler gave no response"); }));
    const auto handler = core.schemes.find(message.scheme);
    if (handler == core.schemes.end()) {
        responder.respond(text_response(404, "unknown scheme"));
        return;
    }
    try {
        // A throw after the handler already responded is harmless: the first response stands.
        handler->second(RequestContext{app, message.window}, std::move(message.request), responder);
    } catch (...) {
        responder.respond(text_response(500, "the scheme handler failed"));
    }
}

// As with schemes, a call whose resolvers are all dropped unsettled is rejected with
// unanswered_rejection.
void dispatch(const AppHandle& app, detail::Core& core, CommandCall message) {
    const auto transport = core.transport;
    const Resolver resolver(Once<Settlement>(
        [transport, id = message.id](Settlement settlement) { transport->settle(id, std::move(settlement)); },
        [] { return Settlement(std::unexpected(Json(std::string(unanswered_rejection)))); }));
    Invoke call{app, std::move(message.window), std::move(message.name), std::move(message.args), resolver};
    bool taken = false;
    try {
        // No handler counts as not taken, so every call is then rejected as unknown.
        taken = core.command && core.command(call);
    } catch (const std::exception& error) {
        // After a throw taken stays false, so the unknown rejection below also runs but is ignored
        // as a second settlement.
        resolver.reject(command_failure_rejection(call.name, error.what()));
    } catch (...) {
        resolver.reject(command_failure_rejection(call.name, "unknown exception"));
    }
    if (!taken) resolver.reject(unknown_command_rejection(call.name));
}

// Refuses navigation for a label not in windows and when the filter throws; the transport always
// gets an answer.
void dispatch(detail::Core& core, const NavigationCheck& message) {
    bool allow = false;
    if (const auto window = core.windows.find(message.window); window != core.windows.end()) {
        try {
            allow = !window->second || window->second(message.url);
        } catch (...) {
            allow = false;
        }
    }
    core.transport->answer_navigation(message.id, allow);
}

}  // namespace

Application::~Application() = default;

AppHandle Application::handle() const { return AppHandle(core_); }

int Application::run(RunEventHandler on_event) {
    detail::Core& core = *core_;
    // A second call returns the first run's exit code without setup or loop.
    if (core.ran) return core.exit_code;
    core.ran = true;
    // Recorded before the setup hook runs, so the hook may create windows.
    core.main_thread = std::this_thread::get_id();
    const AppHandle app(core_);
    const auto deliver = [&](RunEvent event) {
        if (on_event) on_event(app, event);
    };

    RunResult set_up;
    try {
        if (core.setup) set_up = core.setup(app);
    } catch (const std::exception& error) {
        set_up = std::unexpected(std::string(error.what()));
    }

    std::optional<int> code;
    // With code already 1 the loop below never runs and ready is never delivered; the exit event
    // still is.
    if (!set_up) {
        // A GUI program has nowhere to show this; a console parent sees it.
        std::fprintf(stderr, "window setup failed: %s\n", set_up.error().c_str());
        code = 1;
    } else {
        deliver({RunEvent::Kind::ready, std::nullopt});
    }
    // requested is the code given to exit, or none for a closed last window or a lost host;
    // setting code ends the loop after the current item.
    const auto request_exit = [&](std::optional<int> requested, int result) {
        deliver({RunEvent::Kind::exit_requested, requested});
        code = result;
    };
    while (!code) {
        // Items still queued when the loop ends are never handled.
        LoopItem item = core.next();
        std::visit(Overloaded{
                       [&](ExitRequest& request) { request_exit(request.code, request.code); },
                       [&](HostMessage& message) {
                           std::visit(Overloaded{
                                          [&](SchemeRequest& m) { dispatch(app, core, std::move(m)); },
                                          [&](CommandCall& m) { dispatch(app, core, std::move(m)); },
                                          [&](NavigationCheck& m) { dispatch(core, m); },
                                          [&](WindowClosed& m) {
                                              // Any close that leaves no window ends the run with
                                              // 0, even one for a label not recorded.
                                              core.windows.erase(m.window);
                                              if (core.windows.empty()) request_exit(std::nullopt, 0);
                                          },
                                          [&](HostLost& m) {
                                              std::fprintf(stderr, "the window is gone: %s\n", m.reason.c_str());
                                              request_exit(std::nullopt, 1);
                                          },
                                      },
                                      message);
                       },
                   },
                   item);
    }

    // The exit event goes out while emits still work, so the callback can emit or call
    // end_process; only then are emits blocked, the transport told and the runtime shut down.
    core.exit_code = *code;
    deliver({RunEvent::Kind::exit, std::nullopt});
    core.exited = true;
    core.transport->exit(core.exit_code);
    core.runtime->shutdown();
    return core.exit_code;
}

// ---- Builder

Builder::Builder() : core_(std::make_shared<detail::Core>()) {}
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;
Builder::~Builder() = default;

Builder& Builder::register_scheme(std::string scheme, SchemeHandler handler) {
    // A later registration of the same scheme replaces the earlier handler.
    core_->schemes.insert_or_assign(std::move(scheme), std::move(handler));
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    core_->setup = std::move(hook);
    return *this;
}

Builder& Builder::manage_erased(std::type_index type, std::shared_ptr<void> value) {
    core_->states.try_emplace(type, std::move(value));
    return *this;
}

Builder& Builder::on_command(CommandHandler handler) {
    core_->command = std::move(handler);
    return *this;
}

Builder& Builder::transport(std::shared_ptr<Transport> transport) {
    core_->transport = std::move(transport);
    return *this;
}

Builder& Builder::host(std::optional<HostAddress> host) {
    core_->host_given = true;
    core_->host = std::move(host);
    return *this;
}

std::expected<Application, std::string> Builder::build() {
    // Moves the core out, leaving this builder without one.
    auto core = std::move(core_);
    if (!core->transport) {
        // A host given to host() wins over the environment, even when it is none.
        const auto host = core->host_given ? core->host : take_host_address();
        if (!host)
            return std::unexpected(std::string("no webview host: ") + host_variable + " and " + token_variable +
                                   " are not set");
        auto connected = connect_webview_host(*host);
        if (!connected) return std::unexpected(connected.error());
        core->transport = std::move(*connected);
    }
    Session session;
    // The session learns the scheme names in the map's sorted order.
    for (const auto& entry : core->schemes) session.schemes.push_back(entry.first);
    // Holds the Core weakly so the transport does not keep it alive; messages arriving after it is
    // gone are dropped.
    session.inbox = [weak = std::weak_ptr<detail::Core>(core)](HostMessage message) {
        if (const auto live = weak.lock()) live->post(std::move(message));
    };
    // On failure the Core is released here and no runtime is made.
    if (auto opened = core->transport->open(std::move(session)); !opened) return std::unexpected(opened.error());
    core->runtime = std::make_unique<Runtime>();
    return Application(std::move(core));
}

}  // namespace veln::shell
