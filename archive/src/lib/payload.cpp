/*
 * Builds and finds the payload trailer, and exposes the archive bytes that the trailer bounds as a
 * ByteSource. locate_payload first asks certificate_table_offset whether an Authenticode table
 * ends the file. If one does, the trailer is searched for just before that table; otherwise it is
 * searched for at the file's end, allowing up to 7 slack bytes either way. The resulting
 * PayloadSpan feeds PayloadWindow. PayloadWindow maps window positions to file offsets by adding
 * zip_start, and reports the end at the trailer.
 */
#include "archive/payload.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "archive/zip_format.hpp"

namespace veln {

std::array<std::uint8_t, trailer_size> payload_trailer(std::uint64_t zip_start) {
    std::array<std::uint8_t, trailer_size> trailer{};
    // zip_start fills the first 8 bytes little-endian and the magic the next 8; locate_payload
    // reads the offset back with le64.
    for (std::size_t i = 0; i < 8; ++i) trailer[i] = static_cast<std::uint8_t>(zip_start >> (8 * i));
    std::copy_n(payload_magic, 8, trailer.begin() + 8);
    return trailer;
}

IoResult<std::optional<std::uint64_t>> certificate_table_offset(File& file) {
    const auto len = file.size();
    if (!len) return std::unexpected(len.error());
    if (auto sought = file.seek(0); !sought) return std::unexpected(sought.error());

    std::array<std::uint8_t, 4096> head{};
    const auto got = file.read_full(head);
    if (!got) return std::unexpected(got.error());
    const std::uint64_t n = *got;
    // Too short to hold the DOS header's pointer at offset 60, so there is no PE image and no
    // certificate table to find.
    if (n < 64) return std::nullopt;

    const std::uint64_t e = le32(&head[60]);
    // The PE signature and the optional header's magic must lie inside the first 4096 bytes read;
    // anything further out gives no table.
    if (e + 4 > n || std::memcmp(&head[e], "PE\0\0", 4) != 0 || e + 26 > n) return std::nullopt;
    std::uint64_t dirs = 0;
    // The optional header's magic chooses the 32- or 64-bit layout, which puts the data
    // directories 120 or 136 bytes past the signature.
    switch (le16(&head[e + 24])) {
        case 0x10B: dirs = 120; break;
        case 0x20B: dirs = 136; break;
        default: return std::nullopt;
    }
    // Data directory 4: the certificate table, whose address is a file offset.
    if (e + dirs + 40 > n) return std::nullopt;
    const std::uint64_t offset = le32(&head[e + dirs + 32]);
    const std::uint64_t size = le32(&head[e + dirs + 36]);
    // Only a nonempty table that ends exactly at the end of the file counts; otherwise the trailer
    // is sought at the file's end.
    if (size == 0 || offset + size != *len) return std::nullopt;
    return offset;
}

IoResult<std::optional<PayloadSpan>> locate_payload(File& file) {
    const auto cert = certificate_table_offset(file);
    if (!cert) return std::unexpected(cert.error());
    std::uint64_t limit = 0;
    if (*cert) {
        limit = **cert;
    } else {
        const auto len = file.size();
        if (!len) return std::unexpected(len.error());
        limit = *len;
    }

    // The trailer's 16 bytes plus at most 7 slack bytes.
    constexpr std::uint64_t tail = trailer_size + 7;
    // Example: a limit of 1000 gives h = 977 and reads 23 bytes. A limit under 23 reads from
    // offset 0 and yields fewer candidates.
    const std::uint64_t h = limit < tail ? 0 : limit - tail;
    if (auto sought = file.seek(h); !sought) return std::unexpected(sought.error());
    std::array<std::uint8_t, tail> bytes{};
    const auto got = file.read_full(std::span(bytes).first(limit - h));
    if (!got) return std::unexpected(got.error());
    const std::size_t n = *got;

    // k counts slack bytes after the trailer and tries 0 first, so the candidate nearest the limit
    // wins. With n = 23, the last try starts at t = 0.
    for (std::size_t k = 0; k <= 7 && n >= trailer_size + k; ++k) {
        const std::size_t t = n - k - trailer_size;
        if (std::memcmp(&bytes[t + 8], payload_magic, 8) != 0) continue;
        const PayloadSpan span{le64(&bytes[t]), h + t};
        // A zip_start beyond the trailer's offset cannot begin an archive that ends at the
        // trailer, so the search goes on.
        if (span.zip_start <= span.trailer) return span;
    }
    return std::nullopt;
}

IoResult<std::uint64_t> PayloadWindow::seek(SeekPos to) {
    // Positions from the start are taken as given, even past the window; read then returns 0
    // there.
    if (to.origin == SeekPos::Origin::start) return pos_ = to.from_start;
    const std::uint64_t base = to.origin == SeekPos::Origin::end ? end_ - start_ : pos_;
    // Unsigned negation gives the magnitude of any negative offset, INT64_MIN included.
    const auto step = static_cast<std::uint64_t>(to.delta);
    // A negative delta needs a base at least its magnitude, and a positive one must not carry the
    // sum past 2^64 - 1. Example: base 10 with delta -11 fails, while base 10 with delta -10 gives
    // 0.
    if (to.delta < 0 ? base < 0 - step : std::numeric_limits<std::uint64_t>::max() - base < step)
        return io_fail(ErrorKind::invalid_input, "seek before start");
    return pos_ = base + step;  // wraps to base - |delta| for a negative offset
}

IoResult<std::size_t> PayloadWindow::read(std::span<std::uint8_t> buffer) {
    const std::uint64_t length = end_ - start_;
    // start + pos may pass 2^64 only when pos is far beyond the window, where
    // nothing is read anyway.
    if (pos_ >= length) return 0;
    // Reads stop at the trailer, so neither the trailer nor anything after it is ever visible
    // through the window.
    const std::uint64_t avail = length - pos_;
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(avail, buffer.size()));
    const auto got = file_.read_at(start_ + pos_, buffer.first(want));
    if (!got) return std::unexpected(got.error());
    pos_ += *got;
    return *got;
}

}  // namespace veln
