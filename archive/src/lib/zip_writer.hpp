// Writes a ZIP archive member by member: deflate-compressed, UTF-8 names,
// ZIP64 records where sizes, offsets or the member count need them. The
// packer writes installers with it, the tests their archives.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/file.hpp"

namespace veln::zip {

class Writer {
public:
    // Writes into `out` from its current end; offsets count from `base`, the
    // file offset of the archive's first byte.
    Writer(File& out, std::uint64_t base) : out_(out), base_(base), pos_(base) {}

    // Adds a member from the file at `source`, streamed.
    IoResult<void> add_file(const std::string& name, const Path& source);
    // Adds a member from bytes in memory.
    IoResult<void> add_bytes(const std::string& name, std::span<const std::uint8_t> data);
    // The deflated size of the member added last (0 before the first).
    std::uint64_t last_compressed() const { return members_.empty() ? 0 : members_.back().compressed; }
    // Writes the central directory and the end records; gives the file offset
    // one past the archive's last byte.
    IoResult<std::uint64_t> finish();

private:
    struct Member {
        std::string name;
        std::uint32_t crc = 0;
        std::uint64_t compressed = 0;
        std::uint64_t size = 0;
        std::uint64_t offset = 0;
    };
    template <class Feed>
    IoResult<void> add(const std::string& name, std::uint64_t size_hint, Feed feed);
    IoResult<void> put(std::span<const std::uint8_t> bytes);

    File& out_;
    std::uint64_t base_;
    std::uint64_t pos_;
    std::vector<Member> members_;
};

}  // namespace veln::zip
