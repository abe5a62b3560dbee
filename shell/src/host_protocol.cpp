/*
 * Encodes the stub's messages to the webview host as single JSON lines and decodes the host's
 * lines into HostLine values. Outgoing lines go through lossy_line, except event_line. The two
 * answers that could pass max_line_bytes re-encode themselves as a short refusal. Incoming bytes
 * go to LineSplitter::feed, and each line then goes to decode_host_line. That function reads every
 * field through Fields, which reports only the first fault. parse_socket_address checks the host's
 * address before any socket is opened.
 */
#include "shell/host_protocol.hpp"

#include <algorithm>
#include <charconv>

#include "shell/base64.hpp"

namespace veln::shell {

namespace {

// Text that is not UTF-8 becomes U+FFFD: these lines answer a request the
// host waits for, so they must go out whatever they hold.
std::string lossy_line(const Json& message) {
    // Indent -1 gives compact output, and newlines inside strings come out escaped, so the
    // appended '\n' is the only one in the line. ensure_ascii false leaves UTF-8 text unescaped.
    return message.dump(-1, ' ', false, Json::error_handler_t::replace) + '\n';
}

// A page command as the host protocol names it.
std::string_view to_text(PageCommand command) {
    switch (command) {
        case PageCommand::listen: return "event.listen";
        case PageCommand::minimize: return "window.minimize";
        case PageCommand::start_dragging: return "window.start_dragging";
    }
    // Reached only for a value outside the three enumerators, such as one cast from an integer.
    return "unknown";
}

// The host takes headers as one object; a name given twice (in any case)
// becomes one header with the values joined as HTTP joins them.
Json header_object(const Headers& headers) {
    Headers merged;
    for (const auto& [name, value] : headers) {
        // Linear search over the headers merged so far. For example, "Accept: a" then "accept: b"
        // give one "Accept" of "a, b", and the first spelling of the name is kept.
        const auto same =
            std::ranges::find_if(merged, [&](const auto& entry) { return same_header_name(entry.first, name); });
        if (same == merged.end())
            merged.emplace_back(name, value);
        else
            same->second += ", " + value;
    }
    Json object = Json::object();
    // merged is a local copy, so its values can be moved out.
    for (auto& [name, value] : merged) object[name] = std::move(value);
    return object;
}

// Reads the fields of one host message, remembering the first fault.
class Fields {
public:
    explicit Fields(const Json& message) : message_(message) {}

    std::uint64_t id() {
        const Json* value = find("id");
        // A missing id has already been recorded as a fault by find, so result() refuses the
        // message and this 0 is never used.
        if (value == nullptr) return 0;
        // Non-negative integers are the only ones the parser keeps unsigned.
        if (!value->is_number_unsigned()) {
            fault("\"id\" is not a non-negative integer");
            return 0;
        }
        return value->get<std::uint64_t>();
    }

    std::string text(const char* key) {
        const Json* value = find(key);
        if (value == nullptr) return {};
        if (!value->is_string()) {
            fault(quoted_as_is(key) + " is not a string");
            return {};
        }
        return value->get<std::string>();
    }

    // Any type is accepted, but a missing key is still a fault. The null Json returned then is
    // discarded by result().
    Json any(const char* key) {
        const Json* value = find(key);
        return value != nullptr ? *value : Json();
    }

    Headers headers(const char* key) {
        const Json* value = find(key);
        if (value == nullptr) return {};
        if (!value->is_object()) {
            fault(quoted_as_is(key) + " is not an object");
            return {};
        }
        Headers headers;
        for (const auto& [name, item] : value->items()) {
            if (!item.is_string()) {
                fault("header " + quoted_as_is(name) + " is not a string");
                // One non-string value discards every header of the message.
                return {};
            }
            headers.emplace_back(name, item.get<std::string>());
        }
        return headers;
    }

    std::vector<std::uint8_t> body(const char* key) {
        const Json* value = find(key);
        if (value == nullptr) return {};
        // A value that is not a string and a string that base64_decode rejects both lead to the
        // same fault.
        auto bytes = value->is_string() ? base64_decode(value->get_ref<const std::string&>()) : std::nullopt;
        if (!bytes) {
            fault(quoted_as_is(key) + " is not base64 text");
            return {};
        }
        return std::move(*bytes);
    }

    // The message, or the description of its first fault.
    template <class T>
    std::expected<HostLine, std::string> result(T message) const {
        // decode_host_line checked "type" is a string before building Fields, so this read cannot
        // fail. Example: `a scheme_request message is bad: "url" is missing`.
        if (fault_) return std::unexpected("a " + message_["type"].get<std::string>() + " message is bad: " + *fault_);
        // T is a HostMessage or a WindowAnswer, and either converts to the HostLine variant.
        return HostLine(std::move(message));
    }

private:
    const Json* find(const char* key) {
        const auto found = message_.find(key);
        if (found == message_.end()) {
            fault(quoted_as_is(key) + " is missing");
            return nullptr;
        }
        return &*found;
    }
    // The key between double quotes as it stands.
    static std::string quoted_as_is(std::string_view key) {
        std::string text(1, '"');
        text.append(key);
        text += '"';
        return text;
    }
    void fault(std::string text) {
        // Later accessors still run after a fault, but their faults are dropped, so the report
        // names the first field read that was wrong.
        if (!fault_) fault_ = std::move(text);
    }

    // A reference to the message: a Fields must not outlive its Json. In decode_host_line both are
    // locals.
    const Json& message_;
    std::optional<std::string> fault_;
};

}  // namespace

// Example: 30000000 gives "a line of 30000000 bytes is longer than the 25165824 bytes a line may
// hold".
std::string line_too_long(std::size_t bytes) {
    return "a line of " + std::to_string(bytes) + " bytes is longer than the " + std::to_string(max_line_bytes) +
           " bytes a line may hold";
}

// ---- stub to host

std::string hello_line(std::string_view token, const std::vector<std::string>& schemes) {
    return lossy_line(Json{{"type", "hello"}, {"token", token}, {"schemes", schemes}});
}

std::string window_line(const WindowAttributes& window) {
    Json commands = Json::array();
    // The host receives the commands by their protocol names, such as "window.minimize".
    for (const PageCommand command : window.page_commands) commands.push_back(to_text(command));
    return lossy_line(Json{
        {"type", "window"},
        {"label", window.label},
        {"url", window.url},
        {"title", window.title},
        {"width", window.width},
        {"height", window.height},
        {"resizable", window.resizable},
        {"maximizable", window.maximizable},
        {"minimizable", window.minimizable},
        {"closable", window.closable},
        {"decorations", window.decorations},
        {"centred", window.centered},
        {"init_scripts", window.init_scripts},
        {"page_commands", std::move(commands)},
    });
}

std::string scheme_response_line(std::uint64_t id, const HttpResponse& response) {
    std::string line = lossy_line(Json{{"type", "scheme_response"},
                                       {"id", id},
                                       {"status", response.status},
                                       {"headers", header_object(response.headers)},
                                       {"body", base64_encode(response.body)}});
    // The size minus one leaves out the '\n'. The refusal's body is a short text, so the recursive
    // call fits and returns here after one step.
    if (line.size() - 1 <= max_line_bytes) return line;
    const std::string refusal = line_too_long(line.size() - 1);
    // The same id is kept, so the host's waiting request still gets its answer, now with status
    // 500.
    return scheme_response_line(
        id, {500, {{"Content-Type", "text/plain; charset=utf-8"}}, {refusal.begin(), refusal.end()}});
}

std::string navigation_answer_line(std::uint64_t id, bool allow) {
    return lossy_line(Json{{"type", "navigation_answer"}, {"id", id}, {"allow", allow}});
}

std::string settle_line(std::uint64_t id, const Settlement& settlement) {
    Json message{{"type", "settle"}, {"id", id}, {"ok", settlement.has_value()}};
    if (settlement)
        message["value"] = *settlement;
    else
        message["error"] = settlement.error();
    std::string line = lossy_line(message);
    if (line.size() - 1 <= max_line_bytes) return line;
    // The refusal goes out as a rejection whose error is the text of line_too_long.
    return settle_line(id, std::unexpected(Json(line_too_long(line.size() - 1))));
}

std::string event_line(std::string_view name, const Json& payload) {
    // The bound is not checked here: HostTransport::emit checks it and refuses an oversized event
    // instead of replacing it.
    return Json{{"type", "event"}, {"name", name}, {"payload", payload}}.dump() + '\n';
}

std::string exit_line(int code) { return lossy_line(Json{{"type", "exit"}, {"code", code}}); }

// ---- host to stub

std::string scheme_of(std::string_view url) {
    constexpr std::string_view prefix = "http://";
    constexpr std::string_view suffix = ".localhost";
    if (!url.starts_with(prefix)) return {};
    url.remove_prefix(prefix.size());
    const std::string_view host = url.substr(0, url.find_first_of("/?#"));
    if (!host.ends_with(suffix) || host.size() == suffix.size()) return {};
    return std::string(host.substr(0, host.size() - suffix.size()));
}

std::expected<HostLine, std::string> decode_host_line(std::string_view line, std::string_view window) {
    // No callback, and exceptions are off: bad JSON yields a discarded value rather than a throw.
    const Json message = Json::parse(line, nullptr, false);
    if (message.is_discarded()) return std::unexpected(std::string("a line from the host is not JSON"));
    if (!message.is_object() || !message.contains("type") || !message["type"].is_string())
        return std::unexpected(std::string("a line from the host is not a JSON object with a \"type\""));
    const std::string type = message["type"].get<std::string>();
    Fields fields(message);
    if (type == "scheme_request") {
        // The requests name no window of their own, so they take the label passed in from the
        // reader.
        SchemeRequest request{fields.id(), std::string(window), {}, {}};
        request.request.url = fields.text("url");
        request.request.method = fields.text("method");
        request.request.headers = fields.headers("headers");
        request.request.body = fields.body("body");
        // An address outside the NAME.localhost form gives an empty scheme; this is not a fault.
        request.scheme = scheme_of(request.request.url);
        return fields.result(HostMessage(std::move(request)));
    }
    if (type == "invoke") {
        CommandCall call{fields.id(), std::string(window), fields.text("command"), fields.any("args")};
        return fields.result(HostMessage(std::move(call)));
    }
    if (type == "navigation") {
        NavigationCheck check{fields.id(), std::string(window), fields.text("url")};
        return fields.result(HostMessage(std::move(check)));
    }
    // A closed message carries its own label rather than taking `window`.
    if (type == "closed") return fields.result(HostMessage(WindowClosed{fields.text("label")}));
    if (type == "window_opened") return fields.result(WindowAnswer{fields.text("label"), std::nullopt});
    if (type == "window_failed") {
        // The label is read before the error, so the label's fault is the one reported when both
        // are bad.
        std::string label = fields.text("label");
        return fields.result(WindowAnswer{std::move(label), fields.text("error")});
    }
    // An unknown type is not an error. The line comes back as IgnoredLine, which the reader drops.
    return IgnoredLine{type};
}

std::expected<std::vector<std::string>, std::string> LineSplitter::feed(std::string_view bytes) {
    // Clearing pending_ releases the partial line, and refused_ makes every later feed refuse at
    // once without buffering.
    const auto refuse = [this] {
        refused_ = true;
        pending_ = std::string();
        return std::unexpected("a line is longer than the " + std::to_string(limit_) + " bytes a line may hold");
    };
    if (refused_) return refuse();
    std::vector<std::string> lines;
    for (;;) {
        const auto end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        // One more for a "\r" before the "\n".
        if (pending_.size() + piece.size() > limit_ + 1) return refuse();
        pending_.append(piece);
        // No newline is left: the partial line stays in pending_ for the next feed.
        if (end == std::string_view::npos) break;
        bytes.remove_prefix(end + 1);
        if (pending_.ends_with('\r')) pending_.pop_back();
        // Once the '\r' is dropped, the line must fit the bound itself; the one byte of slack
        // above was only for that '\r'.
        if (pending_.size() > limit_) return refuse();
        // Lines of only spaces, tabs or '\r' are skipped. pending_ is moved out and then cleared,
        // so it is reusable either way.
        if (pending_.find_first_not_of(" \t\r") != std::string::npos) lines.push_back(std::move(pending_));
        pending_.clear();
    }
    return lines;
}

std::expected<SocketAddress, std::string> parse_socket_address(std::string_view address) {
    const auto bad = [] { return std::unexpected(std::string("not an address of the form HOST:PORT")); };
    // The last colon is used so that a bracketed IPv6 address splits correctly: "[::1]:8080" gives
    // host "::1" and port 8080.
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return bad();
    std::string_view host = address.substr(0, colon);
    const std::string_view port = address.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // A lone or stray bracket, as in "[::1:80", is rejected.
    if (host.empty() || host.find_first_of("[]") != std::string_view::npos) return bad();
    unsigned value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars takes no sign, so "+80" fails. "0" and "65536" fail the range check, and trailing
    // text such as "80x" fails the end test.
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535)
        return bad();
    return SocketAddress{std::string(host), static_cast<std::uint16_t>(value)};
}

}  // namespace veln::shell
