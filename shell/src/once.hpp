// A one-shot answer channel shared by copies: the first send goes through,
// later ones are ignored, and when the last copy goes away unsent, a
// fallback answer is sent so the page never waits for nothing.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

namespace veln::shell {

template <class V>
class Once {
public:
    using Send = std::move_only_function<void(V)>;
    using Fallback = std::move_only_function<V()>;

    Once() = default;
    Once(Send send, Fallback fallback) : state_(std::make_shared<State>(std::move(send), std::move(fallback))) {}

    // Gives whether this call was the one that answered.
    bool send(V value) const {
        if (!state_ || state_->done.exchange(true)) return false;
        state_->send(std::move(value));
        return true;
    }
    bool sent() const { return !state_ || state_->done.load(); }
    explicit operator bool() const { return state_ != nullptr; }

private:
    struct State {
        State(Send s, Fallback f) : send(std::move(s)), fallback(std::move(f)) {}
        State(const State&) = delete;
        State& operator=(const State&) = delete;
        ~State() {
            if (done.exchange(true)) return;
            // A destructor must not throw; an answer that cannot be sent is lost.
            try {
                send(fallback());
            } catch (...) {
            }
        }
        std::atomic<bool> done{false};
        Send send;
        Fallback fallback;
    };
    std::shared_ptr<State> state_;
};

}  // namespace veln::shell
