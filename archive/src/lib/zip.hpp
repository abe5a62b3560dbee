// A ZIP reader over a seekable byte source: stored and deflate members, ZIP64,
// data descriptors, CRC-32 checked at the end of each member. Every offset and
// length read from the archive is checked before use.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/byte_source.hpp"

namespace veln::zip {

struct ZipError {
    enum class Kind : std::uint8_t {
        io,            // the byte source failed; `io` holds its error
        invalid,       // a malformed archive or entry
        unsupported,   // an archive feature this reader does not handle (encryption)
        not_found,     // no member of that name
        bad_password,  // a wrong password
        method,        // an unsupported compression method; `method` holds it
    };
    Kind kind = Kind::invalid;
    std::string description;
    IoError io;
    std::uint16_t method = 0;
};

template <class T = void>
using ZipResult = std::expected<T, ZipError>;

struct Entry {
    // UTF-8 when flag bit 11 is set, else decoded from code page 437; held by the Reader.
    std::string_view name;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint64_t local_header_offset = 0;
    std::uint32_t crc32 = 0;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;

    bool encrypted() const { return (flags & 1u) != 0; }
};

class Reader;

// Streams one member's uncompressed data; the CRC-32 is checked when the end
// is reached (an IoError of kind invalid data, "Invalid checksum", on a
// mismatch). Borrows its Reader, which must not be used meanwhile.
class MemberReader {
public:
    IoResult<std::size_t> read(std::span<std::uint8_t> buffer);
    ~MemberReader();
    MemberReader(MemberReader&&) noexcept;
    MemberReader& operator=(MemberReader&&) = delete;

private:
    friend class Reader;
    struct State;
    explicit MemberReader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

class Reader {
public:
    // Reads the central directory through an 8192-byte buffer over `source`.
    static ZipResult<Reader> open(std::unique_ptr<ByteSource> source);

    Reader(Reader&&) noexcept;
    Reader& operator=(Reader&&) noexcept;
    ~Reader();

    // The members in central directory order.
    const std::vector<Entry>& entries() const { return entries_; }
    // Exact lookup by decoded name; the last member of a repeated name wins.
    std::optional<std::size_t> find(std::string_view name) const;

    // Reads and checks the member's local file header.
    ZipResult<void> check_local_header(std::size_t index);
    // Checks every member's local header, in directory order, and refuses
    // members whose bytes (local header and data) overlap another member's or
    // the central directory: overlapping members make an archive unpack to
    // far more than its size.
    ZipResult<void> check_members();
    // Opens the member's data for reading (checks the local header first).
    ZipResult<MemberReader> open_member(std::size_t index);

private:
    struct Source;
    Reader(std::unique_ptr<Source> source, std::vector<Entry> entries);
    std::unique_ptr<Source> source_;
    std::vector<Entry> entries_;
    // Open addressing over the names: each slot holds a member index + 1, or 0.
    std::vector<std::uint32_t> index_;
};

}  // namespace veln::zip
