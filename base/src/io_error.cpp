/*
 * Builds IoError values. os maps a system code to a kind and the system's message, last_os takes
 * the calling thread's last code, and display adds the code to the text for the user.
 */
#include "base/io_error.hpp"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>

#include "base/utf.hpp"
#endif

namespace veln {

namespace {

std::string system_message(std::int32_t code) {
#ifdef _WIN32
    wchar_t* buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    // FormatMessageW allocated the buffer itself; it is converted to UTF-8 and then freed with
    // LocalFree.
    if (length != 0 && buffer != nullptr) text = utf8_lossy(std::wstring_view(buffer, length));
    LocalFree(buffer);
    // A code the system has no message for still gets a text that names it.
    if (text.empty()) text = "Unknown error " + std::to_string(code);
#else
    std::string text = std::strerror(code);
#endif
    // System messages end with a line break that has no place inside ours.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

IoError IoError::make(ErrorKind kind, std::string text) { return IoError{kind, std::move(text), std::nullopt}; }

IoError IoError::os(std::int32_t code) {
    ErrorKind kind = ErrorKind::other;
#ifdef _WIN32
    // Only these two codes become not_found; every other code keeps the kind other.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) kind = ErrorKind::not_found;
#else
    if (code == ENOENT) kind = ErrorKind::not_found;
#endif
    return IoError{kind, system_message(code), code};
}

IoError IoError::last_os() {
#ifdef _WIN32
    return os(static_cast<std::int32_t>(GetLastError()));
#else
    return os(errno);
#endif
}

std::string IoError::display() const {
    // Errors built by make carry no code, so their text is shown alone; an OS error with code 2
    // shows its message followed by " (os error 2)".
    if (!os_code) return text;
    return text + " (os error " + std::to_string(*os_code) + ")";
}

}  // namespace veln
