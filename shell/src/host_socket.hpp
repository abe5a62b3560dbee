// The one TCP connection to the webview host, with the operating system's
// own error codes. Not inherited by the programs the stub starts.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/io_error.hpp"
#include "shell/host_protocol.hpp"

namespace veln::shell {

class HostSocket {
public:
#ifdef _WIN32
    using Native = std::uintptr_t;  // a SOCKET
    static constexpr Native invalid = ~Native{0};
#else
    using Native = int;
    static constexpr Native invalid = -1;
#endif

    static IoResult<HostSocket> connect(const SocketAddress& address);

    HostSocket() = default;
    // Takes over a connected socket (the tests' own host side).
    explicit HostSocket(Native native) : native_(native) {}
    HostSocket(HostSocket&& other) noexcept : native_(other.native_.exchange(invalid)) {}
    HostSocket& operator=(HostSocket&& other) noexcept;
    HostSocket(const HostSocket&) = delete;
    HostSocket& operator=(const HostSocket&) = delete;
    ~HostSocket();

    bool is_open() const { return native_ != invalid; }
    Native native() const { return native_; }

    // Sends every byte or fails. Safe alongside a receive on another thread.
    IoResult<void> send_all(std::string_view bytes);
    // One receive call; 0 at the end of the connection.
    IoResult<std::size_t> receive(std::span<char> buffer);
    // Ends the connection both ways; a receive blocked on another thread
    // returns. Bytes already sent still reach the host. On Windows the socket
    // is closed too (what wakes the receive there), so later calls fail.
    void shut_down();

private:
    void close();
    std::atomic<Native> native_{invalid};
};

}  // namespace veln::shell
