// A transport whose page is the calling program: tests play the page
// (scheme requests, command calls, navigations, closing the window,
// listening for events) against a whole application run in-process.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/run_result.hpp"
#include "shell/transport.hpp"

namespace veln::shell {

class InProcessTransport final : public Transport {
public:
    using Listener = std::function<void(const Json& payload)>;

    // ---- the page side; every call is safe from any thread once the
    // application is built. Answers arrive through the futures; a call left
    // unanswered when the application exits breaks its promise.
    std::future<HttpResponse> fetch(std::string scheme, HttpRequest request, std::string window = "main");
    std::future<Settlement> invoke(std::string name, Json args = Json::object(), std::string window = "main");
    std::future<bool> navigate(std::string url, std::string window = "main");
    void close_window(std::string window = "main");
    void lose_host(std::string reason);
    // Listeners are called on the emitting thread, in the order they were added.
    void listen(std::string event, Listener listener);
    // Makes the next create_window calls fail with this text.
    void refuse_windows(std::string error);

    std::vector<WindowAttributes> windows() const;
    std::vector<std::string> schemes() const;
    std::optional<int> exit_code() const;

    // ---- Transport
    RunResult open(Session session) override;
    RunResult create_window(const WindowAttributes& window) override;
    void respond(std::uint64_t id, HttpResponse response) override;
    void settle(std::uint64_t id, Settlement settlement) override;
    void answer_navigation(std::uint64_t id, bool allow) override;
    RunResult emit(std::string_view event, const Json& payload) override;
    void exit(int code) override;

private:
    template <class T>
    std::future<T> ask(std::map<std::uint64_t, std::promise<T>>& pending, HostMessage message, std::uint64_t id);
    template <class T>
    void answer(std::map<std::uint64_t, std::promise<T>>& pending, std::uint64_t id, T value);
    void deliver(HostMessage message);
    std::uint64_t take_id();

    mutable std::mutex mutex_;
    Session session_;
    bool opened_ = false;
    std::optional<int> exit_code_;
    std::uint64_t next_id_ = 1;
    std::map<std::uint64_t, std::promise<HttpResponse>> fetches_;
    std::map<std::uint64_t, std::promise<Settlement>> invokes_;
    std::map<std::uint64_t, std::promise<bool>> navigations_;
    std::vector<std::pair<std::string, Listener>> listeners_;
    std::optional<std::string> window_refusal_;
    std::vector<WindowAttributes> windows_;
};

}  // namespace veln::shell
