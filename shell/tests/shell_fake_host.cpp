/*
 * Plays the webview host for tests over loopback TCP. The constructor binds a listener on a
 * system-chosen port, accept takes one connection, and each message goes out as JSON plus a
 * newline. Incoming bytes pass through a LineSplitter into a queue of whole lines, which next
 * parses one at a time. Every wait goes through select bounded by limit, and a failure throws
 * runtime_error, so a silent stub fails the test instead of hanging it.
 */
#include "shell_fake_host.hpp"

#include <array>
#include <stdexcept>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace veln::shell::test {

namespace {

#ifdef _WIN32
using Native = SOCKET;
void close_native(HostSocket::Native s) { closesocket(static_cast<SOCKET>(s)); }
#else
using Native = int;
void close_native(HostSocket::Native s) { ::close(s); }
#endif

// The prefix makes a test failure name the fake host as its source.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("fake host: " + what); }

// Waits until the socket can be read (or accepted from).
bool readable(HostSocket::Native s, std::chrono::seconds limit) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(static_cast<Native>(s), &set);
    // Whole seconds only; the microsecond part is zero.
    timeval time{static_cast<long>(limit.count()), 0};
    // select gives 0 on timeout and -1 on error, and both read as not readable.
    return select(static_cast<int>(s) + 1, &set, nullptr, nullptr, &time) > 0;
}

}  // namespace

FakeHost::FakeHost() {
#ifdef _WIN32
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) fail("no Winsock");
#endif
    const Native s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
#ifdef _WIN32
    if (s == INVALID_SOCKET) fail("no socket");
#else
    if (s < 0) fail("no socket");
#endif
    listener_ = static_cast<HostSocket::Native>(s);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose; getsockname then reads back the port it picked.
    address.sin_port = 0;
    socklen_t size = sizeof address;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(s, 4) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        fail("cannot listen on 127.0.0.1");
    port_ = ntohs(address.sin_port);
}

FakeHost::~FakeHost() {
    stop_listening();
    // Replaces the connection with an empty one before WSACleanup runs.
    connection_ = HostSocket();
#ifdef _WIN32
    WSACleanup();
#endif
}

std::string FakeHost::address() const { return "127.0.0.1:" + std::to_string(port_); }

void FakeHost::stop_listening() {
    // exchange marks the listener invalid as it closes, so a later call, such as the destructor's,
    // does nothing.
    if (listener_ != HostSocket::invalid) close_native(std::exchange(listener_, HostSocket::invalid));
}

void FakeHost::accept() {
    if (listener_ == HostSocket::invalid || !readable(listener_, limit)) fail("the stub did not connect");
    const Native s = ::accept(static_cast<Native>(listener_), nullptr, nullptr);
    if (s == static_cast<Native>(HostSocket::invalid)) fail("cannot accept");
    connection_ = HostSocket(static_cast<HostSocket::Native>(s));
}

void FakeHost::send(const Json& message) { send_raw(message.dump() + '\n'); }

void FakeHost::send_raw(std::string_view bytes) {
    if (!connection_.send_all(bytes)) fail("cannot send");
}

bool FakeHost::read_more() {
    const HostSocket::Native s = connection_.native();
    // A timeout throws here; a false return means only that the peer closed or receive failed.
    if (s == HostSocket::invalid || !readable(s, limit)) fail("the stub sent nothing in time");
    std::array<char, 4096> buffer;
    const auto got = connection_.receive(buffer);
    if (!got || *got == 0) return false;
    // A line may span several reads. The splitter returns only complete lines, or an error text
    // that becomes a failure.
    auto lines = splitter_.feed({buffer.data(), *got});
    if (!lines) fail("the stub sent " + lines.error());
    for (auto& line : *lines) lines_.push_back(std::move(line));
    return true;
}

Json FakeHost::next() {
    while (lines_.empty()) {
        if (!read_more()) fail("the stub ended the connection");
    }
    const std::string line = std::move(lines_.front());
    lines_.pop_front();
    // Parsing without exceptions gives a discarded value on bad input, which is turned into a
    // failure that quotes the line.
    Json message = Json::parse(line, nullptr, false);
    if (message.is_discarded()) fail("the stub sent a line that is not JSON: " + line);
    return message;
}

bool FakeHost::ends() {
    // A line still queued means the stub did not end cleanly.
    if (!lines_.empty()) return false;
    try {
        // A timeout or a splitter error throws in read_more and becomes false here, as does a
        // close that arrives together with new lines.
        return !read_more() && lines_.empty();
    } catch (const std::runtime_error&) {
        return false;
    }
}

void FakeHost::close() { connection_ = HostSocket(); }

}  // namespace veln::shell::test
