// Where the webview host waits for the stub: the host starts the stub with
// its loopback address and a one-time token in the environment.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "shell/transport.hpp"

namespace veln::shell {

inline constexpr const char* host_variable = "VELN_WEBVIEW_HOST";
inline constexpr const char* token_variable = "VELN_WEBVIEW_TOKEN";

struct HostAddress {
    std::string address;  // "127.0.0.1:port"
    std::string token;
};

// Reads a variable ("" when unset) and removes it from the C runtime's copy
// of the environment and, on Windows, from the process's own.
std::string take_variable(const char* name);

// Reads both variables and removes them from the process environment, so
// hooks and the product never see them. None when either is missing or empty.
std::optional<HostAddress> take_host_address();

// Puts both variables back into the process environment for its lifetime,
// for the one child that needs them (the elevated copy that shows the
// window); nothing when there is no host.
class HandedOn {
public:
    explicit HandedOn(const std::optional<HostAddress>& host);
    ~HandedOn();
    HandedOn(const HandedOn&) = delete;
    HandedOn& operator=(const HandedOn&) = delete;

private:
    bool set_ = false;
};

// Connects to the webview host and presents the token; the backend that
// speaks JSON lines over the connection provides it.
std::expected<std::shared_ptr<Transport>, std::string> connect_webview_host(const HostAddress& host);

}  // namespace veln::shell
