// The few file operations the payload layer needs, with the operating
// system's own error codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/io_error.hpp"
#include "base/path.hpp"

namespace veln {

class File {
public:
    // Opens for reading; other openers may read, write and delete the file.
    static IoResult<File> open_read(const Path& path);
    // Creates the file for writing, or truncates it when it exists.
    static IoResult<File> create(const Path& path);

    File() = default;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    bool is_open() const;
    IoResult<std::uint64_t> size() const;
    IoResult<void> seek(std::uint64_t offset);
    // One read call; 0 at the end of the file.
    IoResult<std::size_t> read(std::span<std::uint8_t> buffer);
    // One read at an offset, whatever the position before; 0 at the end.
    // Where the position is afterwards is unspecified.
    IoResult<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer);
    // Repeats short reads until the buffer is full or the file ends.
    IoResult<std::size_t> read_full(std::span<std::uint8_t> buffer);
    IoResult<void> write_all(std::span<const std::uint8_t> data);
    // Closes the file, reporting a failure that only the close reveals.
    IoResult<void> close();

private:
#ifdef _WIN32
    // A HANDLE, kept as an integer so that the invalid value can be a constant.
    using Native = std::intptr_t;
    static constexpr Native invalid = -1;
#else
    using Native = int;
    static constexpr Native invalid = -1;
#endif
    explicit File(Native native) : native_(native) {}
    Native native_ = invalid;
};

// Creates a folder with every missing ancestor; an existing folder is fine.
IoResult<void> create_folders(const Path& path);

}  // namespace veln
