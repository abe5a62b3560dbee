#include "shell/host_env.hpp"

namespace veln::shell {

// Replaced by the JSON-lines backend; until then a window run cannot reach a host.
std::expected<std::shared_ptr<Transport>, std::string> connect_webview_host(const HostAddress& host) {
    return std::unexpected("cannot reach the webview host at " + host.address + ": this build has no host backend");
}

}  // namespace veln::shell
