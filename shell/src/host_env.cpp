/*
 * Moves the webview host's address and token out of the environment at start-up and back in while
 * one child is launched. take_variable reads a variable and then unsets it; take_host_address uses
 * it for both variables. HandedOn sets both again with put_variable in its constructor and removes
 * them in its destructor.
 */
#include "shell/host_env.hpp"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace veln::shell {

std::string take_variable(const char* name) {
    const char* found = std::getenv(name);
    std::string value = found != nullptr ? found : "";
#ifdef _WIN32
    // The C runtime keeps a copy of its own; children inherit the process's.
    _putenv_s(name, "");
    SetEnvironmentVariableA(name, nullptr);
#else
    unsetenv(name);
#endif
    return value;
}

namespace {

void put_variable(const char* name, const std::string& value) {
#ifdef _WIN32
    SetEnvironmentVariableA(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

}  // namespace

std::optional<HostAddress> take_host_address() {
    HostAddress host{take_variable(host_variable), take_variable(token_variable)};
    // Both variables have already been removed at this point, so a pair with one part empty is
    // still cleared.
    if (host.address.empty() || host.token.empty()) return std::nullopt;
    return host;
}

HandedOn::HandedOn(const std::optional<HostAddress>& host) : set_(host.has_value()) {
    if (!host) return;
    put_variable(host_variable, host->address);
    put_variable(token_variable, host->token);
}

HandedOn::~HandedOn() {
    if (!set_) return;
    (void)take_variable(host_variable);
    (void)take_variable(token_variable);
}

}  // namespace veln::shell
