/*
 * Plays the host side in the calling process. fetch, invoke and navigate each take a fresh id,
 * file a promise in the map for their kind and push a message into the application's inbox;
 * respond, settle and answer_navigation take that promise back out by id and fulfil it. One mutex
 * guards the session, the pending maps, the listeners and the recorded windows, and every inbox or
 * listener call is made after it is released, so a handler that answers at once can take the lock
 * again. open must come first, since every page call before it throws, and exit empties the
 * pending maps so their promises break.
 */
#include "shell/in_process.hpp"

#include <stdexcept>

namespace veln::shell {

template <class T>
std::future<T> InProcessTransport::ask(std::map<std::uint64_t, std::promise<T>>& pending, HostMessage message,
                                       std::uint64_t id) {
    std::promise<T> promise;
    std::future<T> answer = promise.get_future();
    Inbox inbox;
    {
        std::lock_guard lock(mutex_);
        if (!opened_) throw std::logic_error("the in-process page is used before the application is built");
        if (exit_code_) return answer;  // the promise breaks on return
        // The promise is filed before the message goes out, so an answer given synchronously
        // inside the inbox call already finds it.
        pending.emplace(id, std::move(promise));
        // The inbox is copied so it can be called with the lock released.
        inbox = session_.inbox;
    }
    inbox(std::move(message));
    return answer;
}

// The promise is removed under the lock and fulfilled after it, so of several answers to one id
// only the first reaches the future.
template <class T>
void InProcessTransport::answer(std::map<std::uint64_t, std::promise<T>>& pending, std::uint64_t id, T value) {
    std::promise<T> promise;
    {
        std::lock_guard lock(mutex_);
        const auto found = pending.find(id);
        if (found == pending.end()) return;  // answered twice, or after exit
        promise = std::move(found->second);
        pending.erase(found);
    }
    promise.set_value(std::move(value));
}

void InProcessTransport::deliver(HostMessage message) {
    Inbox inbox;
    {
        std::lock_guard lock(mutex_);
        if (!opened_) throw std::logic_error("the in-process page is used before the application is built");
        if (exit_code_) return;
        inbox = session_.inbox;
    }
    inbox(std::move(message));
}

// One counter starting at 1 serves all three kinds, so a fetch and an invoke never share an id.
std::uint64_t InProcessTransport::take_id() {
    std::lock_guard lock(mutex_);
    return next_id_++;
}

std::future<HttpResponse> InProcessTransport::fetch(std::string scheme, HttpRequest request, std::string window) {
    const auto id = take_id();
    return ask(fetches_, SchemeRequest{id, std::move(window), std::move(scheme), std::move(request)}, id);
}

std::future<Settlement> InProcessTransport::invoke(std::string name, Json args, std::string window) {
    const auto id = take_id();
    return ask(invokes_, CommandCall{id, std::move(window), std::move(name), std::move(args)}, id);
}

std::future<bool> InProcessTransport::navigate(std::string url, std::string window) {
    const auto id = take_id();
    return ask(navigations_, NavigationCheck{id, std::move(window), std::move(url)}, id);
}

void InProcessTransport::close_window(std::string window) { deliver(WindowClosed{std::move(window)}); }

void InProcessTransport::lose_host(std::string reason) { deliver(HostLost{std::move(reason)}); }

void InProcessTransport::listen(std::string event, Listener listener) {
    std::lock_guard lock(mutex_);
    listeners_.emplace_back(std::move(event), std::move(listener));
}

// The refusal applies to every later create_window; nothing here clears it.
void InProcessTransport::refuse_windows(std::string error) {
    std::lock_guard lock(mutex_);
    window_refusal_ = std::move(error);
}

std::vector<WindowAttributes> InProcessTransport::windows() const {
    std::lock_guard lock(mutex_);
    return windows_;
}

std::vector<std::string> InProcessTransport::schemes() const {
    std::lock_guard lock(mutex_);
    return session_.schemes;
}

std::optional<int> InProcessTransport::exit_code() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
}

RunResult InProcessTransport::open(Session session) {
    std::lock_guard lock(mutex_);
    // A second open fails, so one transport serves only one application.
    if (opened_) return std::unexpected(std::string("the in-process page is taken by another application"));
    session_ = std::move(session);
    opened_ = true;
    return {};
}

RunResult InProcessTransport::create_window(const WindowAttributes& window) {
    std::lock_guard lock(mutex_);
    if (window_refusal_) return std::unexpected(*window_refusal_);
    windows_.push_back(window);
    return {};
}

void InProcessTransport::respond(std::uint64_t id, HttpResponse response) { answer(fetches_, id, std::move(response)); }

void InProcessTransport::settle(std::uint64_t id, Settlement settlement) {
    answer(invokes_, id, std::move(settlement));
}

void InProcessTransport::answer_navigation(std::uint64_t id, bool allow) { answer(navigations_, id, allow); }

// Matching listeners are copied under the lock and called after it, in the order they were added,
// on the emitting thread; once exit() has run, none is called.
RunResult InProcessTransport::emit(std::string_view event, const Json& payload) {
    std::vector<Listener> matching;
    {
        std::lock_guard lock(mutex_);
        if (exit_code_) return std::unexpected(std::string("the page is gone"));
        for (const auto& [name, listener] : listeners_)
            if (name == event) matching.push_back(listener);
    }
    // A listener that throws leaves emit by that exception, and the later listeners are skipped.
    for (const auto& listener : matching) listener(payload);
    return {};
}

void InProcessTransport::exit(int code) {
    std::map<std::uint64_t, std::promise<HttpResponse>> fetches;
    std::map<std::uint64_t, std::promise<Settlement>> invokes;
    std::map<std::uint64_t, std::promise<bool>> navigations;
    {
        std::lock_guard lock(mutex_);
        // With the code set, ask, deliver and emit stop at once; a later exit overwrites the code.
        exit_code_ = code;
        fetches.swap(fetches_);
        invokes.swap(invokes_);
        navigations.swap(navigations_);
        session_.inbox = nullptr;
    }
    // Dropping the promises outside the lock breaks them for their waiters.
}

}  // namespace veln::shell
