// The webview host's JSON lines: the records of transport.hpp as the lines
// that carry them, and the splitting of a byte stream into lines. Kept apart
// from the socket so every case can be tried without one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/command.hpp"
#include "shell/http.hpp"
#include "shell/json.hpp"
#include "shell/transport.hpp"
#include "shell/window.hpp"

namespace veln::shell {

// The most bytes a line may hold, without its "\n", either way: room for the
// answer to a theme file of 16 MiB in base64.
inline constexpr std::size_t max_line_bytes = std::size_t{24} << 20;

// The refusal of a line of `bytes` bytes, which names the bound.
std::string line_too_long(std::size_t bytes);

// ---- stub to host: each gives one whole line, ended by "\n". An answer that
// would be longer than the bound is replaced by a refusal that fits: a
// response of status 500, a rejection.

std::string hello_line(std::string_view token, const std::vector<std::string>& schemes);
std::string window_line(const WindowAttributes& window);
std::string scheme_response_line(std::uint64_t id, const HttpResponse& response);
std::string navigation_answer_line(std::uint64_t id, bool allow);
std::string settle_line(std::uint64_t id, const Settlement& settlement);
// Throws nlohmann's type_error for text in the payload that is not UTF-8, so
// the emitter learns that the event did not go; the other lines replace such
// bytes, since their request must be answered either way.
std::string event_line(std::string_view name, const Json& payload);
std::string exit_line(int code);

// ---- host to stub

// The host's answer to a `window` line.
struct WindowAnswer {
    std::string label;
    std::optional<std::string> error;  // none: the window is open
};

// A line the stub has nothing to do with: an unknown type, or a window
// command the host has carried out already.
struct IgnoredLine {
    std::string type;
};

using HostLine = std::variant<HostMessage, WindowAnswer, IgnoredLine>;

// Decodes one line (without its "\n"). The host's requests name no window
// (it shows one), so they are given `window`, the label of the open one.
// An error text for a line that ends the session: not a JSON object with a
// "type", or a known message whose fields are missing or of the wrong type.
std::expected<HostLine, std::string> decode_host_line(std::string_view line, std::string_view window);

// The scheme of a request address of the form "http://NAME.localhost/…";
// empty for any other address.
std::string scheme_of(std::string_view url);

// Cuts a byte stream into lines: several may come in one read and one may
// span reads. A "\r" before the "\n" is dropped, and blank lines are skipped.
// A line is refused as soon as it grows past the bound, before its end comes,
// so no more than the bound is ever held.
class LineSplitter {
public:
    explicit LineSplitter(std::size_t limit = max_line_bytes) : limit_(limit) {}

    // The lines these bytes complete, or the refusal of a line past the
    // bound, after which the splitter takes nothing more.
    std::expected<std::vector<std::string>, std::string> feed(std::string_view bytes);

private:
    std::size_t limit_;
    std::string pending_;
    bool refused_ = false;
};

// Splits "HOST:PORT" (an IPv6 host in brackets) into its parts; the port
// must be a number from 1 to 65535.
struct SocketAddress {
    std::string host;
    std::uint16_t port = 0;
};
std::expected<SocketAddress, std::string> parse_socket_address(std::string_view address);

}  // namespace veln::shell
