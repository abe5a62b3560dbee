// The backend of the webview host: JSON lines over one loopback connection,
// read by a thread of its own and written under a lock from any thread.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "shell/host_env.hpp"
#include "shell/host_protocol.hpp"
#include "shell/host_socket.hpp"

namespace veln::shell {

namespace {

// Longer lines span several reads and are held in the LineSplitter in between.
constexpr std::size_t read_size = 64 * 1024;

// Shared by the transport and its reader thread, so that either may go first.
struct Connection {
    explicit Connection(HostSocket s) : socket(std::move(s)) {}

    HostSocket socket;

    // Serialises whole lines, so lines written from different threads never interleave on the
    // socket.
    std::mutex write_mutex;
    bool writing_ended = false;  // after exit(), or once the connection is gone

    // Guards the fields below. `changed` is signalled when window_answer or lost is set.
    std::mutex mutex;
    std::condition_variable changed;
    Inbox inbox;         // none after exit()
    std::string window;  // the label of the window the host opened
    bool awaiting_window = false;
    std::optional<RunResult> window_answer;
    std::optional<std::string> lost;  // why the session ended

    RunResult write(std::string_view line) {
        std::lock_guard lock(write_mutex);
        if (writing_ended) return std::unexpected(std::string("the webview host is gone"));
        if (auto sent = socket.send_all(line); !sent) {
            // After one failed send, every later write fails at once without touching the socket.
            writing_ended = true;
            return std::unexpected("cannot write to the webview host: " + sent.error().display());
        }
        return {};
    }

    void deliver(HostMessage message) {
        Inbox to;
        {
            std::lock_guard lock(mutex);
            // The inbox is copied under the lock and called outside it. A callback that calls
            // stop(), which takes this mutex, therefore does not deadlock.
            to = inbox;
        }
        if (to) to(std::move(message));
    }

    void take(HostLine line) {
        if (auto* message = std::get_if<HostMessage>(&line)) return deliver(std::move(*message));
        auto* answer = std::get_if<WindowAnswer>(&line);
        if (answer == nullptr) return;  // nothing for the stub to do
        {
            std::lock_guard lock(mutex);
            // An answer arriving when no create_window is waiting is dropped.
            if (!awaiting_window) return;
            if (answer->error) {
                window_answer = std::unexpected(std::move(*answer->error));
            } else {
                // Later host requests are decoded with this label as their window.
                window = std::move(answer->label);
                window_answer.emplace();
            }
        }
        changed.notify_all();
    }

    std::string current_window() {
        std::lock_guard lock(mutex);
        return window;
    }

    // The session is over: nothing more is written, and the application learns why.
    void end(std::string reason) {
        {
            std::lock_guard lock(write_mutex);
            writing_ended = true;
        }
        // Wakes the reader if it is blocked in receive when end is called.
        socket.shut_down();
        {
            std::lock_guard lock(mutex);
            // lost is set before notifying, so a waiting create_window wakes with the reason.
            lost = reason;
        }
        changed.notify_all();
        // After stop() has cleared the inbox, this HostLost reaches no one.
        deliver(HostLost{std::move(reason)});
    }
};

// Runs on the reader thread until the session ends. Each way out of the loop calls end exactly
// once.
void read_lines(const std::shared_ptr<Connection>& connection) {
    LineSplitter splitter;
    std::vector<char> buffer(read_size);
    for (;;) {
        const auto got = connection->socket.receive(buffer);
        if (!got) return connection->end("the connection to the webview host broke: " + got.error().display());
        if (*got == 0) return connection->end("the webview host closed the connection");
        auto lines = splitter.feed({buffer.data(), *got});
        if (!lines) return connection->end("the webview host broke the protocol: " + lines.error());
        for (auto& line : *lines) {
            // The window is read for each line, so a window_opened earlier in the same read
            // already applies to the next line.
            auto decoded = decode_host_line(line, connection->current_window());
            if (!decoded) return connection->end("the webview host broke the protocol: " + decoded.error());
            connection->take(std::move(*decoded));
        }
    }
}

class HostTransport final : public Transport {
public:
    HostTransport(HostSocket socket, std::string token)
        : connection_(std::make_shared<Connection>(std::move(socket))), token_(std::move(token)) {}
    HostTransport(const HostTransport&) = delete;
    HostTransport& operator=(const HostTransport&) = delete;
    ~HostTransport() override { stop(); }

    RunResult open(Session session) override {
        // A joinable reader means open has already succeeded once.
        if (reader_.joinable()) return std::unexpected(std::string("the webview host serves one application only"));
        {
            std::lock_guard lock(connection_->mutex);
            // The inbox is in place before the reader starts, so no message from the host finds it
            // empty.
            connection_->inbox = std::move(session.inbox);
        }
        // The host takes the connection only if the token comes first.
        if (auto sent = connection_->write(hello_line(token_, session.schemes)); !sent) return sent;
        // The lambda holds its own shared_ptr, so the Connection outlives the transport while a
        // detached reader still runs.
        reader_ = std::thread([connection = connection_] { read_lines(connection); });
        return {};
    }

    RunResult create_window(const WindowAttributes& window) override {
        Connection& c = *connection_;
        {
            std::lock_guard lock(c.mutex);
            if (c.lost) return std::unexpected("cannot create the window: " + *c.lost);
            // The flag is set and any old answer cleared before sending, so an answer arriving at
            // once is kept.
            c.awaiting_window = true;
            c.window_answer.reset();
        }
        const auto sent = c.write(window_line(window));
        std::unique_lock lock(c.mutex);
        // The wait ends on a failed send, an answer or a lost session. An answer is taken even if
        // the session was lost afterwards.
        c.changed.wait(lock, [&] { return !sent || c.window_answer || c.lost; });
        c.awaiting_window = false;
        if (!sent) return std::unexpected("cannot create the window: " + sent.error());
        // exchange also clears the answer for the next call.
        if (c.window_answer) return *std::exchange(c.window_answer, std::nullopt);
        return std::unexpected("cannot create the window: " + *c.lost);
    }

    // The failed write is dropped; later writes then fail at once through writing_ended.
    void respond(std::uint64_t id, HttpResponse response) override {
        (void)connection_->write(scheme_response_line(id, response));
    }

    void settle(std::uint64_t id, Settlement settlement) override {
        (void)connection_->write(settle_line(id, settlement));
    }

    void answer_navigation(std::uint64_t id, bool allow) override {
        (void)connection_->write(navigation_answer_line(id, allow));
    }

    RunResult emit(std::string_view event, const Json& payload) override {
        const std::string line = event_line(event, payload);
        // Unlike the answers, an oversized event is refused rather than replaced, so the emitter
        // gets the error.
        if (line.size() - 1 > max_line_bytes)
            return std::unexpected("cannot deliver " + std::string(event) + ": " + line_too_long(line.size() - 1));
        return connection_->write(line);
    }

    void exit(int code) override {
        {
            std::lock_guard lock(connection_->write_mutex);
            // The send happens directly under the lock, because write() would lock the same
            // non-recursive mutex again.
            if (!connection_->writing_ended) (void)connection_->socket.send_all(exit_line(code));
            connection_->writing_ended = true;
        }
        stop();
    }

private:
    // Ends the reader: no message reaches the inbox once this returns.
    void stop() {
        {
            std::lock_guard lock(connection_->mutex);
            connection_->inbox = nullptr;
        }
        // The reader wakes, calls end, and its HostLost meets the cleared inbox.
        connection_->socket.shut_down();
        if (!reader_.joinable()) return;
        // The last handle on the application may be let go on the reader itself.
        if (reader_.get_id() == std::this_thread::get_id())
            reader_.detach();
        else
            reader_.join();
    }

    std::shared_ptr<Connection> connection_;
    std::string token_;
    std::thread reader_;
};

}  // namespace

std::expected<std::shared_ptr<Transport>, std::string> connect_webview_host(const HostAddress& host) {
    // Each failure below is reported after this prefix, which names the address tried.
    const std::string failure = "cannot reach the webview host at " + host.address + ": ";
    const auto address = parse_socket_address(host.address);
    if (!address) return std::unexpected(failure + address.error());
    auto socket = HostSocket::connect(*address);
    if (!socket) return std::unexpected(failure + socket.error().display());
    // The token is kept until open() sends it in the hello line.
    return std::make_shared<HostTransport>(std::move(*socket), host.token);
}

}  // namespace veln::shell
