// The handle on a running application that setup hooks, commands, tasks
// and the run-event callback receive. Copies share the application and keep
// it alive, so a task may outlive the event loop safely.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>

#include "base/run_result.hpp"
#include "shell/json.hpp"
#include "shell/runtime.hpp"
#include "shell/window.hpp"

namespace veln::shell {

namespace detail {
struct Core;
}

class AppHandle {
public:
    // Sends the event with its payload to every listener of every window,
    // before returning. Safe from any thread; a failure to deliver is an error
    // the caller may ignore.
    RunResult emit(std::string_view event, const Json& payload) const;

    // Asks the event loop to end the application with this exit code. Safe
    // from any thread; the first request wins.
    void exit(int code) const;

    // Ends the process at once with this exit code, without the rest of the
    // framework's exit (for the run-event callback at the exit event). The
    // webview host is told the code first: under Wine it learns only the low
    // 8 bits of a process's exit code otherwise.
    [[noreturn]] void end_process(int code) const;

    // Creates a window (main thread only: the setup hook or a quick command).
    RunResult create_window(WindowDescription window) const;

    Runtime& runtime() const;

    // The managed T, or null when none was managed.
    template <class T>
    T* try_state() const {
        return static_cast<T*>(find_state(typeid(T)));
    }
    // The managed T; a missing one is a fault of the program, which ends at once.
    template <class T>
    T& state() const {
        if (T* found = try_state<T>()) return *found;
        missing_state(typeid(T).name());
    }

private:
    friend class Application;
    friend struct detail::Core;
    explicit AppHandle(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}

    void* find_state(std::type_index type) const;
    [[noreturn]] static void missing_state(const char* type);

    std::shared_ptr<detail::Core> core_;
};

}  // namespace veln::shell
