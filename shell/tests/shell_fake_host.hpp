// The webview host's side of the connection, played by a test: a loopback
// listener, the one connection it accepts, and JSON lines both ways. Every
// wait is bounded, so a stub that says nothing fails the test, not ctest.
#pragma once

#include <chrono>
#include <deque>
#include <string>
#include <string_view>

#include "shell/host_protocol.hpp"
#include "shell/host_socket.hpp"
#include "shell/json.hpp"

namespace veln::shell::test {

class FakeHost {
public:
    static constexpr std::chrono::seconds limit{10};

    // Listens on 127.0.0.1 at a port of the system's choosing; throws on failure.
    FakeHost();
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;
    ~FakeHost();

    std::string address() const;  // "127.0.0.1:PORT"
    void stop_listening();

    // Takes the stub's connection; throws when none comes in time.
    void accept();
    void send(const Json& message);
    void send_raw(std::string_view bytes);
    // The next line from the stub; throws when none comes in time or the
    // connection ends first.
    Json next();
    // Whether the stub ends the connection, with no further line, in time.
    bool ends();
    void close();

private:
    // False at the end of the connection; throws when nothing comes in time.
    bool read_more();

    HostSocket::Native listener_ = HostSocket::invalid;
    unsigned short port_ = 0;
    HostSocket connection_;
    LineSplitter splitter_;
    std::deque<std::string> lines_;
};

}  // namespace veln::shell::test
