/*
 * Implements HostSocket over Winsock on Windows and BSD sockets elsewhere. connect uses resolve to
 * fill an AddressList, opens a non-inheritable stream socket for the first result only, connects
 * it and turns off Nagle batching. send_all and receive loop over the system calls. shut_down and
 * close retire the handle. The handle lives in an atomic, so shut_down on one thread and a receive
 * blocked on another read it without a lock.
 */
#include "shell/host_socket.hpp"

#include <string>
#include <utility>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace veln::shell {

namespace {

// The list getaddrinfo gives, freed with it.
struct AddressList {
    AddressList() = default;
    AddressList(const AddressList&) = delete;
    AddressList& operator=(const AddressList&) = delete;
    ~AddressList() {
        // The list is freed only if getaddrinfo filled it, so a failed resolve leaves nothing to
        // free.
        if (first != nullptr) freeaddrinfo(first);
    }
    addrinfo* first = nullptr;
};

// Numeric addresses only: the host is on this machine, and no name is looked up.
IoResult<void> resolve(const SocketAddress& address, AddressList& list) {
    addrinfo hints{};
    // With AI_NUMERICHOST, a name such as "localhost" fails here instead of being looked up.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    const std::string port = std::to_string(address.port);
    // Only list.first is used afterwards, so a failure or an empty result is reported as invalid
    // input.
    if (getaddrinfo(address.host.c_str(), port.c_str(), &hints, &list.first) != 0 || list.first == nullptr)
        return io_fail(ErrorKind::invalid_input, "not a numeric host address: " + address.host);
    return {};
}

}  // namespace

HostSocket& HostSocket::operator=(HostSocket&& other) noexcept {
    if (this != &other) {
        close();
        // exchange leaves `other` holding invalid, so its destructor closes nothing.
        native_ = other.native_.exchange(invalid);
    }
    return *this;
}

HostSocket::~HostSocket() { close(); }

#ifdef _WIN32

namespace {

IoError last_socket_error() { return IoError::os(WSAGetLastError()); }

IoResult<void> start_winsock() {
    // A static local is initialised once, even across threads, so WSAStartup runs at most once.
    // Its result, success or failure, is returned on every later call.
    static const int started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (started != 0) return std::unexpected(IoError::os(started));
    return {};
}

}  // namespace

IoResult<HostSocket> HostSocket::connect(const SocketAddress& address) {
    if (auto started = start_winsock(); !started) return std::unexpected(started.error());
    AddressList found;
    if (auto resolved = resolve(address, found); !resolved) return std::unexpected(resolved.error());
    const addrinfo& to = *found.first;
    const SOCKET s = WSASocketW(to.ai_family, to.ai_socktype, to.ai_protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return std::unexpected(last_socket_error());
    // The socket is wrapped before connecting, so a failed connect closes it through the
    // destructor.
    HostSocket socket(static_cast<Native>(s));
    if (::connect(s, to.ai_addr, static_cast<int>(to.ai_addrlen)) != 0) return std::unexpected(last_socket_error());
    // Lines are small and answered at once; do not hold them back.
    const BOOL on = TRUE;
    // The result is not checked: a failure only leaves Nagle batching on.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return socket;
}

IoResult<void> HostSocket::send_all(std::string_view bytes) {
    while (!bytes.empty()) {
        // send takes an int length, so each call passes at most 2^30 bytes.
        const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1u << 30));
        const int sent = ::send(static_cast<SOCKET>(native_.load()), bytes.data(), chunk, 0);
        if (sent == SOCKET_ERROR) return std::unexpected(last_socket_error());
        // A partial send only advances the view, and the loop sends the rest.
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
}

IoResult<std::size_t> HostSocket::receive(std::span<char> buffer) {
    const int chunk = static_cast<int>(std::min<std::size_t>(buffer.size(), 1u << 30));
    const int got = ::recv(static_cast<SOCKET>(native_.load()), buffer.data(), chunk, 0);
    if (got == SOCKET_ERROR) return std::unexpected(last_socket_error());
    // A zero from recv means the host closed the connection.
    return static_cast<std::size_t>(got);
}

// Wine does not wake a blocked receive on a shutdown, so the socket is
// closed as well; Winsock cancels every blocking call on a closed socket.
void HostSocket::shut_down() {
    // exchange marks the socket gone first, so close() and the destructor do not close it a second
    // time.
    const Native s = native_.exchange(invalid);
    if (s == invalid) return;
    ::shutdown(static_cast<SOCKET>(s), SD_BOTH);
    closesocket(static_cast<SOCKET>(s));
}

void HostSocket::close() {
    const Native s = native_.exchange(invalid);
    if (s != invalid) closesocket(static_cast<SOCKET>(s));
}

#else

IoResult<HostSocket> HostSocket::connect(const SocketAddress& address) {
    AddressList found;
    if (auto resolved = resolve(address, found); !resolved) return std::unexpected(resolved.error());
    const addrinfo& to = *found.first;
    // SOCK_CLOEXEC keeps the descriptor out of any program the stub starts.
    const int s = ::socket(to.ai_family, to.ai_socktype | SOCK_CLOEXEC, to.ai_protocol);
    if (s < 0) return std::unexpected(IoError::last_os());
    HostSocket socket(s);
    if (::connect(s, to.ai_addr, to.ai_addrlen) != 0) return std::unexpected(IoError::last_os());
    // Lines are small and answered at once; do not hold them back.
    const int on = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return socket;
}

IoResult<void> HostSocket::send_all(std::string_view bytes) {
    while (!bytes.empty()) {
        // A host that went away is an error here, not a SIGPIPE.
        const ssize_t sent = ::send(native_.load(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            // A send interrupted by a signal is retried rather than failing the write.
            if (errno == EINTR) continue;
            return std::unexpected(IoError::last_os());
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
}

IoResult<std::size_t> HostSocket::receive(std::span<char> buffer) {
    for (;;) {
        const ssize_t got = ::recv(native_.load(), buffer.data(), buffer.size(), 0);
        if (got >= 0) return static_cast<std::size_t>(got);
        // An interrupted recv is retried. Only other errors are reported.
        if (errno != EINTR) return std::unexpected(IoError::last_os());
    }
}

void HostSocket::shut_down() {
    // The descriptor stays open and owned here; close() releases it later. The shutdown alone
    // wakes a receive blocked on another thread.
    const Native s = native_.load();
    if (s != invalid) ::shutdown(s, SHUT_RDWR);
}

void HostSocket::close() {
    const Native s = native_.exchange(invalid);
    if (s != invalid) ::close(s);
}

#endif

}  // namespace veln::shell
