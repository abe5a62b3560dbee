/*
 * Wraps a native file handle, a Windows HANDLE kept as an integer or a POSIX descriptor, in a
 * move-only owner that closes it on destruction. Each platform's block behind #ifdef provides
 * opening, size, seeking, reads, positioned reads, full writes and closing, reporting OS failures
 * as IoError. read_full and create_folders are shared and build on those calls. read and read_at
 * may return fewer bytes than asked, while read_full and write_all loop until done or end of file.
 * create_folders makes every missing folder of a path and accepts folders that already exist.
 */
#include "base/file.hpp"

#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace veln {

// The moved-from File is left invalid, so its destructor closes nothing.
File::File(File&& other) noexcept : native_(std::exchange(other.native_, invalid)) {}

File& File::operator=(File&& other) noexcept {
    // The old handle is closed first and its error dropped; a self-move changes nothing.
    if (this != &other) {
        (void)close();
        native_ = std::exchange(other.native_, invalid);
    }
    return *this;
}

// A close error is lost here; code that needs it calls close itself first.
File::~File() { (void)close(); }

bool File::is_open() const { return native_ != invalid; }

// Fills the buffer or stops at end of file, a read of 0, so a short result means the end was
// reached. On an error, the count of bytes already read is lost.
IoResult<std::size_t> File::read_full(std::span<std::uint8_t> buffer) {
    std::size_t total = 0;
    while (total < buffer.size()) {
        auto n = read(buffer.subspan(total));
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        total += *n;
    }
    return total;
}

#ifdef _WIN32

namespace {
// native_ keeps the handle as an integer; these two convert it both ways.
HANDLE handle(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }
std::intptr_t native(HANDLE h) { return reinterpret_cast<std::intptr_t>(h); }
}  // namespace

IoResult<File> File::open_read(const Path& path) {
    // Shared read, write and delete let other handles keep using the file while this one is open.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(IoError::last_os());
    return File(native(h));
}

IoResult<File> File::create(const Path& path) {
    // Opened, then truncated only when it was there: Wine truncates every file
    // that CREATE_ALWAYS opens, a new one too, and ext4 then writes such a
    // file out as it is closed.
    HANDLE h =
        CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(IoError::last_os());
    // Read straight after CreateFileW: OPEN_ALWAYS sets ERROR_ALREADY_EXISTS when it opened a file
    // that was already there.
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    // Owned before SetEndOfFile, so a failure there still closes the handle.
    File file(native(h));
    // A fresh handle's position is 0, so SetEndOfFile cuts an old file to empty.
    if (existed && !SetEndOfFile(h)) return std::unexpected(IoError::last_os());
    return file;
}

IoResult<std::uint64_t> File::size() const {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle(native_), &size)) return std::unexpected(IoError::last_os());
    return static_cast<std::uint64_t>(size.QuadPart);
}

IoResult<void> File::seek(std::uint64_t offset) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(handle(native_), to, nullptr, FILE_BEGIN)) return std::unexpected(IoError::last_os());
    return {};
}

IoResult<std::size_t> File::read(std::span<std::uint8_t> buffer) {
    DWORD got = 0;
    // Capped at 1 GiB so the count fits a DWORD; a larger buffer gets a short read.
    const auto want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
    if (!ReadFile(handle(native_), buffer.data(), want, &got, nullptr)) return std::unexpected(IoError::last_os());
    return static_cast<std::size_t>(got);
}

IoResult<std::size_t> File::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) {
    // A seek and a plain read: a read given its offset in an OVERLAPPED also
    // posts a completion, which under Wine is one more trip to the server.
    if (auto sought = seek(offset); !sought) return std::unexpected(sought.error());
    // Unlike pread on POSIX, this moves the handle's file position.
    return read(buffer);
}

IoResult<void> File::write_all(std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        DWORD put = 0;
        // At most 1 GiB per call; put may be less, and the loop goes on from there.
        const auto want = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
        if (!WriteFile(handle(native_), data.data(), want, &put, nullptr)) return std::unexpected(IoError::last_os());
        data = data.subspan(put);
    }
    return {};
}

IoResult<void> File::close() {
    if (native_ == invalid) return {};
    // The handle is marked invalid before the result is known, so a failed close is never retried
    // and a second close does nothing.
    const BOOL ok = CloseHandle(handle(std::exchange(native_, invalid)));
    if (!ok) return std::unexpected(IoError::last_os());
    return {};
}

namespace {

bool is_folder(const Path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

IoResult<void> make_folder(const Path& path) {
    if (CreateDirectoryW(path.c_str(), nullptr)) return {};
    const DWORD code = GetLastError();
    // An existing file that is not a folder is still an error.
    if (code == ERROR_ALREADY_EXISTS && is_folder(path)) return {};
    return std::unexpected(IoError::os(static_cast<std::int32_t>(code)));
}

}  // namespace

#else

IoResult<File> File::open_read(const Path& path) {
    // O_CLOEXEC keeps the descriptor from passing to programs this process starts.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(IoError::last_os());
    return File(fd);
}

IoResult<File> File::create(const Path& path) {
    // Mode 0644, lowered by the umask, applies only to a new file; an existing one is emptied.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(IoError::last_os());
    return File(fd);
}

IoResult<std::uint64_t> File::size() const {
    struct stat st {};
    if (::fstat(native_, &st) != 0) return std::unexpected(IoError::last_os());
    return static_cast<std::uint64_t>(st.st_size);
}

IoResult<void> File::seek(std::uint64_t offset) {
    // off_t is signed, so larger offsets are refused with EINVAL rather than turning negative.
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return std::unexpected(IoError::os(EINVAL));
    if (::lseek(native_, static_cast<off_t>(offset), SEEK_SET) < 0) return std::unexpected(IoError::last_os());
    return {};
}

IoResult<std::size_t> File::read(std::span<std::uint8_t> buffer) {
    for (;;) {
        // A read broken by a signal (EINTR) is retried; any other error returns.
        const ssize_t got = ::read(native_, buffer.data(), buffer.size());
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return std::unexpected(IoError::last_os());
    }
}

IoResult<std::size_t> File::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) {
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return std::unexpected(IoError::os(EINVAL));
    for (;;) {
        // pread leaves the descriptor's position as it was.
        const ssize_t got = ::pread(native_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return std::unexpected(IoError::last_os());
    }
}

IoResult<void> File::write_all(std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        // write may take fewer bytes than asked; the rest goes in the next pass.
        const ssize_t put = ::write(native_, data.data(), data.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::last_os());
        }
        data = data.subspan(static_cast<std::size_t>(put));
    }
    return {};
}

IoResult<void> File::close() {
    if (native_ == invalid) return {};
    // The descriptor is forgotten even when close fails, so it is never closed twice.
    if (::close(std::exchange(native_, invalid)) != 0) return std::unexpected(IoError::last_os());
    return {};
}

namespace {

bool is_folder(const Path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

IoResult<void> make_folder(const Path& path) {
    if (::mkdir(path.c_str(), 0755) == 0) return {};
    const int code = errno;
    // A folder that already exists, for instance one made meanwhile by another process, counts as
    // success.
    if (code == EEXIST && is_folder(path)) return {};
    return std::unexpected(IoError::os(code));
}

}  // namespace

#endif

IoResult<void> create_folders(const Path& path) {
    // Up to the first folder that exists, then the missing ones downwards: a
    // loop, so that a deep path costs no stack. Each parent's text is a prefix
    // of the path's, so only its length is kept.
    std::vector<std::size_t> missing;
    // For a/b/c where only a exists, the lengths 5 and 3 are kept; a/b and then a/b/c are made. An
    // empty path, or one that is already a folder, keeps nothing and succeeds.
    for (Path at = path; !at.empty() && !is_folder(at); at = at.parent_path()) {
        missing.push_back(at.native().size());
        // Stops at a root, which has no relative part or is its own parent, as no folder lies
        // above it.
        if (!at.has_relative_path() || at.parent_path() == at) break;
    }
    for (auto length = missing.rbegin(); length != missing.rend(); ++length) {
        // Shortest first, so each folder's parent exists by then; the first failure returns at
        // once.
        if (auto made = make_folder(path.native().substr(0, *length)); !made) return made;
    }
    return {};
}

}  // namespace veln
