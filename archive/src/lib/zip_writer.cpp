/*
 * Writes a ZIP archive into a File one member at a time. For each member, add writes a local
 * header with a zero CRC and zero or marker sizes, then streams the data through raw deflate via a
 * sink that the caller's feed calls. It then seeks back to patch the CRC and sizes and returns to
 * the end. The recorded members feed finish, which writes the central directory, then the ZIP64
 * end record and locator when needed, then the end record. Members go in through add_bytes or
 * add_file, then finish is called once.
 */
#include "archive/zip_writer.hpp"

#include <zlib.h>

#include <array>

#include "archive/zip_format.hpp"

namespace veln::zip {

namespace {

// Files this large get a ZIP64 extra field in their local header up front:
// the compressed size is known only afterwards and may exceed the original.
constexpr std::uint64_t zip64_threshold = 0xFFFF0000u;
// 1980-01-01 00:00, so that the same inputs give the same bytes.
constexpr std::uint16_t dos_time = 0;
// Year 0 (1980) from bit 9, month 1 from bit 5, day 1 in the low bits.
constexpr std::uint16_t dos_date = (0 << 9) | (1 << 5) | 1;

// Builds one record in memory so that a single put writes it.
struct Out {
    std::vector<std::uint8_t> bytes;
    void u16(std::uint64_t v) { append_le(bytes, v, 2); }
    void u32(std::uint64_t v) { append_le(bytes, v, 4); }
    void u64(std::uint64_t v) { append_le(bytes, v, 8); }
    void text(const std::string& s) { bytes.insert(bytes.end(), s.begin(), s.end()); }
};

// Any value of 0xFFFFFFFF or more becomes the marker: 0x100000000 gives 0xFFFFFFFF, 5 gives 5.
std::uint32_t clamp32(std::uint64_t v) { return v >= zip64_marker ? zip64_marker : static_cast<std::uint32_t>(v); }

}  // namespace

// The only write that advances pos_; the header patches bypass it, so pos_ stays at the archive's
// end.
IoResult<void> Writer::put(std::span<const std::uint8_t> bytes) {
    if (auto put = out_.write_all(bytes); !put) return put;
    pos_ += bytes.size();
    return {};
}

template <class Feed>
IoResult<void> Writer::add(const std::string& name, std::uint64_t size_hint, Feed feed) {
    // The offset counts from base_, as the central directory needs.
    Member member{name, 0, 0, 0, pos_ - base_};
    // Decided from the hint before any data is seen, because the header is written first and its
    // length cannot change afterwards.
    const bool zip64 = size_hint >= zip64_threshold;

    Out local;
    local.u32(local_signature);
    local.u16(zip64 ? version_zip64 : version_deflate);
    local.u16(flag_utf8);
    local.u16(method_deflate);
    local.u16(dos_time);
    local.u16(dos_date);
    local.u32(0);  // CRC-32 and sizes are patched in once known
    local.u32(zip64 ? zip64_marker : 0);
    local.u32(zip64 ? zip64_marker : 0);
    local.u16(name.size());
    // 20 bytes: the extra field's ID and length, then two 8-byte sizes.
    local.u16(zip64 ? 20 : 0);
    local.text(name);
    if (zip64) {
        local.u16(zip64_extra_id);
        local.u16(16);
        local.u64(0);
        local.u64(0);
    }
    const std::uint64_t header_at = pos_;
    if (auto r = put(local.bytes); !r) return r;

    z_stream z{};
    // Window bits of -15 select raw deflate with no zlib header or trailer, which is what ZIP
    // stores.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return io_fail(ErrorKind::other, "cannot start the compressor");
    std::array<std::uint8_t, 1 << 16> packed;
    uLong crc = crc32(0, nullptr, 0);
    // Counts the CRC and size over uncompressed input and writes each batch of output as deflate
    // produces it.
    auto sink = [&](std::span<const std::uint8_t> chunk, bool last) -> IoResult<void> {
        crc = crc32_z(crc, chunk.data(), chunk.size());
        member.size += chunk.size();
        z.next_in = const_cast<Bytef*>(chunk.data());
        z.avail_in = static_cast<uInt>(chunk.size());
        int status = Z_OK;
        do {
            z.next_out = packed.data();
            z.avail_out = static_cast<uInt>(packed.size());
            status = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            const std::size_t n = packed.size() - z.avail_out;
            member.compressed += n;
            if (auto r = put(std::span(packed).first(n)); !r) return r;
        } while (z.avail_out == 0 || (last && status != Z_STREAM_END));
        return {};
    };
    auto fed = feed(sink);
    // Frees the compressor before the feed's result is checked, so a failed feed does not leak it.
    deflateEnd(&z);
    if (!fed) return fed;
    member.crc = static_cast<std::uint32_t>(crc);
    // Without ZIP64 the header has no room for a size at or over the marker, for example when the
    // file grew after its size was taken.
    if (!zip64 && (member.size >= zip64_marker || member.compressed >= zip64_marker))
        return io_fail(ErrorKind::invalid_input, name + " grew while it was packed");

    Out patch;
    patch.u32(member.crc);
    patch.u32(zip64 ? zip64_marker : member.compressed);
    patch.u32(zip64 ? zip64_marker : member.size);
    // Overwrites the CRC and the two 32-bit sizes, which follow one another from offset 14.
    if (auto r = out_.seek(header_at + local_crc_offset); !r) return r;
    if (auto r = out_.write_all(patch.bytes); !r) return r;
    if (zip64) {
        Out sizes;
        sizes.u64(member.size);
        sizes.u64(member.compressed);
        // Skips the fixed header, the name, and the extra field's 4-byte ID and length to reach
        // its two 8-byte sizes.
        if (auto r = out_.seek(header_at + local_header_size + name.size() + 4); !r) return r;
        if (auto r = out_.write_all(sizes.bytes); !r) return r;
    }
    // Returns to the end so that the next member follows this one.
    if (auto r = out_.seek(pos_); !r) return r;
    members_.push_back(std::move(member));
    return {};
}

IoResult<void> Writer::add_bytes(const std::string& name, std::span<const std::uint8_t> data) {
    // The whole span goes in as one final chunk.
    return add(name, data.size(), [&](auto& sink) { return sink(data, true); });
}

IoResult<void> Writer::add_file(const std::string& name, const Path& source) {
    auto in = File::open_read(source);
    if (!in) return std::unexpected(in.error());
    const auto size = in->size();
    if (!size) return std::unexpected(size.error());
    return add(name, *size, [&](auto& sink) -> IoResult<void> {
        std::array<std::uint8_t, 1 << 16> buffer;
        for (;;) {
            const auto got = in->read_full(buffer);
            if (!got) return std::unexpected(got.error());
            // A short read marks the end; a file whose size is a multiple of 64 KiB ends with an
            // empty last chunk, which still finishes the stream.
            const bool last = *got < buffer.size();
            if (auto r = sink(std::span(buffer).first(*got), last); !r) return r;
            if (last) return {};
        }
    });
}

IoResult<std::uint64_t> Writer::finish() {
    const std::uint64_t directory_at = pos_ - base_;
    Out dir;
    for (const auto& m : members_) {
        // Any field that reaches the marker puts all three values into the extra field, in size,
        // compressed, offset order (24 bytes).
        const bool zip64 = m.size >= zip64_marker || m.compressed >= zip64_marker || m.offset >= zip64_marker;
        Out extra;
        if (zip64) {
            extra.u16(zip64_extra_id);
            extra.u16(24);
            extra.u64(m.size);
            extra.u64(m.compressed);
            extra.u64(m.offset);
        }
        dir.u32(central_signature);
        dir.u16((3 << 8) | version_zip64);  // made by: Unix, so attributes below are Unix modes
        dir.u16(zip64 ? version_zip64 : version_deflate);
        dir.u16(flag_utf8);
        dir.u16(method_deflate);
        dir.u16(dos_time);
        dir.u16(dos_date);
        dir.u32(m.crc);
        dir.u32(zip64 ? zip64_marker : m.compressed);
        dir.u32(zip64 ? zip64_marker : m.size);
        dir.u16(m.name.size());
        dir.u16(extra.bytes.size());
        dir.u16(0);  // comment
        dir.u16(0);  // disk
        dir.u16(0);  // internal attributes
        // External attributes: Unix mode 0100644, a regular file readable by all, in the high 16
        // bits.
        dir.u32(0100644u << 16);
        dir.u32(zip64 ? zip64_marker : m.offset);
        dir.text(m.name);
        dir.bytes.insert(dir.bytes.end(), extra.bytes.begin(), extra.bytes.end());
    }
    const std::uint64_t directory_size = dir.bytes.size();
    const std::uint64_t count = members_.size();
    const bool zip64 = count >= zip64_count_marker || directory_size >= zip64_marker || directory_at >= zip64_marker;
    if (zip64) {
        // The ZIP64 end record starts right after the directory; the locator points at it.
        const std::uint64_t record_at = directory_at + directory_size;
        dir.u32(zip64_end_signature);
        // 56 - 12 = 44: the signature and this 8-byte field are not counted.
        dir.u64(zip64_end_record_size - 12);  // the record after this field
        dir.u16(version_zip64);
        dir.u16(version_zip64);
        dir.u32(0);
        dir.u32(0);
        dir.u64(count);
        dir.u64(count);
        dir.u64(directory_size);
        dir.u64(directory_at);
        dir.u32(zip64_locator_signature);
        dir.u32(0);
        dir.u64(record_at);
        // The total number of disks.
        dir.u32(1);
    }
    dir.u32(end_signature);
    dir.u16(0);
    dir.u16(0);
    dir.u16(zip64 ? zip64_count_marker : count);
    dir.u16(zip64 ? zip64_count_marker : count);
    dir.u32(clamp32(directory_size));
    dir.u32(clamp32(directory_at));
    dir.u16(0);
    if (auto r = put(dir.bytes); !r) return std::unexpected(r.error());
    // An absolute file offset, unlike the base-relative offsets inside the archive.
    return pos_;
}

}  // namespace veln::zip
