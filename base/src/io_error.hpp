// I/O failures as values: a kind, a text and, for operating-system failures,
// the system's error code.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace veln {

enum class ErrorKind : std::uint8_t {
    not_found,
    invalid_data,
    invalid_input,
    unsupported,
    interrupted,
    other,
};

struct IoError {
    ErrorKind kind = ErrorKind::other;
    // For an operating-system error: the system's message for `os_code`.
    std::string text;
    std::optional<std::int32_t> os_code;

    static IoError make(ErrorKind kind, std::string text);
    // An operating-system error; the text is the system's message for the code.
    static IoError os(std::int32_t code);
    // The calling thread's last operating-system error (GetLastError or errno).
    static IoError last_os();

    // What the user sees: the text, followed by " (os error N)" for an OS error.
    std::string display() const;
};

template <class T = void>
using IoResult = std::expected<T, IoError>;

inline std::unexpected<IoError> io_fail(ErrorKind kind, std::string text) {
    return std::unexpected(IoError::make(kind, std::move(text)));
}

}  // namespace veln
