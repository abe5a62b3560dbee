// A seekable source of bytes: what the ZIP reader sees of its archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/io_error.hpp"

namespace veln {

struct SeekPos {
    enum class Origin : std::uint8_t { start, end, current };
    Origin origin = Origin::start;
    std::uint64_t from_start = 0;  // used with Origin::start
    std::int64_t delta = 0;        // used with Origin::end and Origin::current

    static SeekPos start(std::uint64_t offset) { return {Origin::start, offset, 0}; }
    static SeekPos end(std::int64_t offset) { return {Origin::end, 0, offset}; }
    static SeekPos current(std::int64_t offset) { return {Origin::current, 0, offset}; }
};

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Gives the new position.
    virtual IoResult<std::uint64_t> seek(SeekPos to) = 0;
    // Gives the count of bytes placed at the front of the buffer; 0 at the end.
    virtual IoResult<std::size_t> read(std::span<std::uint8_t> buffer) = 0;
};

}  // namespace veln
