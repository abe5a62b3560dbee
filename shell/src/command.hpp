// Commands from the page: the call, its one-shot resolver and the
// framework's own rejections for arguments and managed state.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

#include "shell/application_handle.hpp"
#include "shell/json.hpp"
#include "shell/once.hpp"

namespace veln::shell {

// A command's outcome: the value the page's promise resolves with, or the
// value it rejects with.
using Settlement = std::expected<Json, Json>;

// Settles one command call. Copies share the call: the first settlement
// wins, later ones are ignored, and a call whose every copy is dropped
// unsettled is rejected with `unanswered_rejection`. Safe from any thread.
class Resolver {
public:
    Resolver() = default;
    explicit Resolver(Once<Settlement> once) : once_(std::move(once)) {}

    bool resolve(Json value) const { return once_.send(Settlement(std::move(value))); }
    bool reject(Json error) const { return once_.send(std::unexpected(std::move(error))); }
    bool settle(Settlement settlement) const { return once_.send(std::move(settlement)); }
    bool settled() const { return once_.sent(); }
    explicit operator bool() const { return static_cast<bool>(once_); }

private:
    Once<Settlement> once_;
};

// One call from the page, handed to the command handler on the main thread.
struct Invoke {
    AppHandle app;
    std::string window;  // label of the calling window
    std::string name;
    Json args;  // the page's argument object
    Resolver resolver;
};

// Takes a call (answering through its resolver now or later) and gives
// true, or gives false when the name is none of its commands; the framework
// then rejects the call as unknown. A handler that throws rejects the call.
using CommandHandler = std::function<bool(Invoke&)>;

// The framework's own rejection texts.
std::string unknown_command_rejection(std::string_view name);
std::string missing_argument_rejection(std::string_view key);
std::string argument_type_rejection(std::string_view key, std::string_view expected);
inline constexpr std::string_view missing_state_rejection = "the command needs state the application does not hold";
inline constexpr std::string_view unanswered_rejection = "the command ended without an answer";
std::string command_failure_rejection(std::string_view name, std::string_view what);

// The page argument `key` as a T (std::string, bool, an integer type,
// double, or Json for any value), or the rejection the call gets for a
// missing or ill-typed argument.
template <class T>
std::expected<T, Json> arg(const Json& args, std::string_view key) {
    if (!args.is_object()) return std::unexpected(Json(missing_argument_rejection(key)));
    const auto found = args.find(key);
    if (found == args.end()) return std::unexpected(Json(missing_argument_rejection(key)));
    const Json& value = *found;
    if constexpr (std::same_as<T, Json>) {
        return value;
    } else if constexpr (std::same_as<T, std::string>) {
        if (value.is_string()) return value.template get<std::string>();
        return std::unexpected(Json(argument_type_rejection(key, "a string")));
    } else if constexpr (std::same_as<T, bool>) {
        if (value.is_boolean()) return value.template get<bool>();
        return std::unexpected(Json(argument_type_rejection(key, "a boolean")));
    } else if constexpr (std::integral<T>) {
        if (value.is_number_unsigned()) {
            const auto n = value.template get<std::uint64_t>();
            if (n <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(n);
        } else if (value.is_number_integer()) {
            const auto n = value.template get<std::int64_t>();
            if (std::in_range<T>(n)) return static_cast<T>(n);
        }
        return std::unexpected(Json(argument_type_rejection(key, "an integer in range")));
    } else if constexpr (std::floating_point<T>) {
        if (value.is_number()) return value.template get<T>();
        return std::unexpected(Json(argument_type_rejection(key, "a number")));
    } else {
        static_assert(!sizeof(T), "arg: unsupported argument type");
    }
}

// The managed T for a command, or the rejection for missing state.
template <class T>
std::expected<std::reference_wrapper<T>, Json> managed(const AppHandle& app) {
    if (T* found = app.try_state<T>()) return std::ref(*found);
    return std::unexpected(Json(std::string(missing_state_rejection)));
}

}  // namespace veln::shell
