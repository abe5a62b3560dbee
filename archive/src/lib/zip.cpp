/*
 * Reads a ZIP archive from a ByteSource. Reader::open measures the source, finds the end of
 * central directory record (and its ZIP64 form), and reads every central header into Entry values
 * whose names live in a NameStore. It then builds a linear-probing index for find. Buffered sits
 * between the reader and the source, holding one buffer and tracking where the source stands so
 * that it seeks only when needed. open_member checks a member's local header once, caching its
 * data offset, and returns a MemberReader that copies stored bytes or inflates raw deflate data,
 * checking the stated size and the CRC at the end. Every MemberReader shares the reader's one
 * Buffered and re-seeks it to its own position before each read.
 */
#include "archive/zip.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>
#include <optional>

#include "archive/zip_format.hpp"
#include "base/utf.hpp"

namespace veln::zip {

namespace {

// The Buffered window's size; a read at least this large that finds the window empty bypasses it.
constexpr std::size_t buffer_size = 8192;

// True when [offset, offset + length) lies inside [0, limit), without overflow.
bool within(std::uint64_t offset, std::uint64_t length, std::uint64_t limit) {
    // Compares length with the room left rather than adding, so offset + length never wraps.
    // Example: offset 10 and length 5 fit a limit of 15 but not a limit of 14.
    return offset <= limit && length <= limit - offset;
}

// method is nonzero only for open_member's unsupported-method failure; the other callers leave it
// 0.
std::unexpected<ZipError> zip_fail(ZipError::Kind kind, std::string description, std::uint16_t method = 0) {
    return std::unexpected(ZipError{kind, std::move(description), {}, method});
}

std::unexpected<ZipError> invalid(std::string description) {
    return zip_fail(ZipError::Kind::invalid, std::move(description));
}

// Keeps the I/O error itself beside a copy of its text, so its kind survives the conversion.
std::unexpected<ZipError> io_failure(IoError error) {
    std::string text = error.text;
    return std::unexpected(ZipError{ZipError::Kind::io, std::move(text), std::move(error)});
}

// Code page 437 above 0x7F; every one of these lies in the Basic Multilingual Plane.
constexpr char16_t cp437_high[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Used for names without the UTF-8 flag. ASCII bytes pass through unchanged, and each high byte
// becomes one BMP character from the table. Output is therefore at most 3 bytes per input byte;
// the reserve is a guess of 2.
std::string decode_cp437(std::string_view raw) {
    std::string out;
    out.reserve(raw.size() * 2);
    for (const char c : raw) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b < 0x80)
            out += c;
        else
            append_utf8(out, cp437_high[b - 0x80]);
    }
    return out;
}

// The byte source behind one 8192-byte buffer. Seeks inside the buffered
// bytes cost nothing; the source itself is sought only when a read needs
// bytes from elsewhere than where it stands.
class Buffered {
public:
    explicit Buffered(std::unique_ptr<ByteSource> source) : source_(std::move(source)) {}

    // Must run before length() is used. It leaves the source at its end and records that, so the
    // next read knows it has to seek.
    IoResult<void> measure() {
        const auto end = source_->seek(SeekPos::end(0));
        if (!end) return std::unexpected(end.error());
        length_ = *end;
        source_pos_ = *end;
        return {};
    }

    std::uint64_t length() const { return length_; }
    // The archive offset of the next byte handed out.
    std::uint64_t pos() const { return start_ + offset_; }

    void seek(std::uint64_t to) {
        // A target inside the buffered bytes, including just past the last one, only moves
        // offset_; any other target empties the buffer. Example: with start_ 1000 and filled_
        // 8192, a seek to 9192 keeps the buffer with nothing left in it, and the next peek refills
        // from 9192.
        if (to >= start_ && to - start_ <= filled_) {
            offset_ = static_cast<std::size_t>(to - start_);
        } else {
            start_ = to;
            filled_ = offset_ = 0;
        }
    }

    // The buffered bytes at the position, refilled when none are left; empty at the end.
    IoResult<std::span<const std::uint8_t>> peek() {
        // Refills begin at the current position, so buffer_[0] is always where reading stands
        // after a refill.
        if (offset_ == filled_) {
            start_ = pos();
            filled_ = offset_ = 0;
            const auto got = source_read(start_, buffer_);
            if (!got) return std::unexpected(got.error());
            filled_ = *got;
        }
        // The span views buffer_ and holds valid data only until the next refill.
        return std::span<const std::uint8_t>(buffer_).subspan(offset_, filled_ - offset_);
    }

    // Precondition: count is at most the size of the span that peek last returned.
    void consume(std::size_t count) { offset_ += count; }

    // Some bytes at the position; 0 at the end. A read of a buffer's worth or
    // more that finds the buffer empty goes straight to the caller.
    IoResult<std::size_t> read(std::span<std::uint8_t> out) {
        // A large read skips the copy. Afterwards the buffer is empty and starts at the new
        // position, so a following small read refills from there.
        if (offset_ == filled_ && out.size() >= buffer_.size()) {
            const std::uint64_t at = pos();
            const auto got = source_read(at, out);
            if (!got) return got;
            start_ = at + *got;
            filled_ = offset_ = 0;
            return got;
        }
        const auto avail = peek();
        if (!avail) return std::unexpected(avail.error());
        const std::size_t n = std::min(avail->size(), out.size());
        std::memcpy(out.data(), avail->data(), n);
        consume(n);
        return n;
    }

    // False when the source ends first.
    IoResult<bool> read_exact(std::span<std::uint8_t> out) {
        while (!out.empty()) {
            const auto got = read(out);
            if (!got) return std::unexpected(got.error());
            // A zero-byte read means the source ended; out may already be partly filled.
            if (*got == 0) return false;
            out = out.subspan(*got);
        }
        return true;
    }

private:
    IoResult<std::size_t> source_read(std::uint64_t at, std::span<std::uint8_t> out) {
        // source_pos_ is cleared before seeking, so a failed seek leaves the position unknown and
        // the next read seeks again.
        if (source_pos_ != at) {
            source_pos_.reset();
            const auto sought = source_->seek(SeekPos::start(at));
            if (!sought) return std::unexpected(sought.error());
            source_pos_ = at;
        }
        const auto got = source_->read(out);
        // After a failed read the source's position is unknown, which forces a seek on the next
        // read.
        if (!got) {
            source_pos_.reset();
            return got;
        }
        *source_pos_ += *got;
        return got;
    }

    std::unique_ptr<ByteSource> source_;
    std::uint64_t length_ = 0;
    std::optional<std::uint64_t> source_pos_;  // where the source stands, when known
    std::uint64_t start_ = 0;                  // archive offset of buffer_[0]
    // The count of bytes in buffer_ that hold data; offset_ is the next one handed out, and
    // offset_ <= filled_ always holds.
    std::size_t filled_ = 0;
    std::size_t offset_ = 0;
    std::array<std::uint8_t, buffer_size> buffer_{};
};

}  // namespace

// The members' names, in blocks that never move, so that entries can view
// them: one allocation per block instead of one per name.
class NameStore {
public:
    // A request larger than the room left starts a new block of at least block_size, and the rest
    // of the old block is left unused. Earlier views stay valid because blocks never move or
    // shrink. A zero-size take returns an empty span without allocating.
    std::span<char> take(std::size_t size) {
        if (size > room_) {
            room_ = std::max(size, block_size);
            blocks_.push_back(std::make_unique_for_overwrite<char[]>(room_));
            next_ = blocks_.back().get();
        }
        const std::span<char> taken(next_, size);
        next_ += size;
        room_ -= size;
        return taken;
    }

private:
    static constexpr std::size_t block_size = 64 * 1024;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* next_ = nullptr;
    std::size_t room_ = 0;
};

// Everything the reader and its member readers share, behind one pointer. A Reader can therefore
// move without moving the buffer that MemberReaders point at or the names that entries view.
struct Reader::Source {
    explicit Source(std::unique_ptr<ByteSource> source) : in(std::move(source)) {}
    Buffered in;
    NameStore names;
    // Where the central directory lies.
    std::uint64_t directory_offset = 0;
    std::uint64_t directory_size = 0;
    // Where each member's data begins, once its local header was checked; 0 before.
    std::vector<std::uint64_t> data_offsets;
};

namespace {

// What the end record states: the member count, and the central directory's size and its offset
// within the archive.
struct Directory {
    std::uint64_t count = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
};

// Seeks, then reads exactly out.size() bytes. A source that ends first makes the archive invalid
// rather than causing an I/O error.
ZipResult<void> read_at(Buffered& in, std::uint64_t offset, std::span<std::uint8_t> out) {
    in.seek(offset);
    const auto got = in.read_exact(out);
    if (!got) return io_failure(got.error());
    if (!*got) return invalid("unexpected end of archive");
    return {};
}

// Continues from wherever the buffer stands; read_directory uses this to walk consecutive headers.
ZipResult<void> read_next(Buffered& in, std::span<std::uint8_t> out) { return read_at(in, in.pos(), out); }

ZipResult<Directory> find_directory(Buffered& in) {
    const std::uint64_t length = in.length();
    // An archive shorter than one end record cannot contain the record.
    if (length < end_record_size) return invalid("no end of central directory record");
    // The record can lie no further from the end than its own size plus the longest comment; a
    // shorter archive is read whole.
    const auto tail = static_cast<std::size_t>(std::min<std::uint64_t>(length, end_record_size + max_comment));
    const std::uint64_t base = length - tail;
    std::vector<std::uint8_t> bytes(tail);
    if (auto read = read_at(in, base, bytes); !read) return std::unexpected(read.error());

    // The record nearest the end whose comment ends exactly at the end of the
    // archive; a signature inside a comment or in trailing bytes is passed over.
    std::optional<std::size_t> found;
    // p runs down from the last place a whole record fits, so the first match is the one nearest
    // the end. Example: a record with a 5-byte comment matches only at p = tail - end_record_size
    // - 5.
    for (std::size_t p = tail - end_record_size + 1; p-- > 0;) {
        if (le32(&bytes[p]) == end_signature && p + end_record_size + le16(&bytes[p + 20]) == tail) {
            found = p;
            break;
        }
    }
    if (!found) return invalid("no end of central directory record");
    const std::uint8_t* record = &bytes[*found];
    // A ZIP64 record, when one is present, replaces all three values.
    Directory dir{le16(record + 10), le32(record + 12), le32(record + 16)};
    // The directory lies before the end records.
    std::uint64_t limit = base + *found;

    // A ZIP64 locator, if there is one, sits immediately before the end record.
    if (limit >= zip64_locator_size) {
        std::array<std::uint8_t, zip64_locator_size> locator{};
        if (auto read = read_at(in, limit - zip64_locator_size, locator); !read) return std::unexpected(read.error());
        if (le32(locator.data()) == zip64_locator_signature) {
            const std::uint64_t at = le64(&locator[8]);
            // The ZIP64 record must end before the locator, and the directory must then end before
            // the ZIP64 record.
            if (!within(at, zip64_end_record_size, limit - zip64_locator_size))
                return invalid("ZIP64 end of central directory record outside the archive");
            std::array<std::uint8_t, zip64_end_record_size> zip64{};
            if (auto read = read_at(in, at, zip64); !read) return std::unexpected(read.error());
            if (le32(zip64.data()) != zip64_end_signature)
                return invalid("bad ZIP64 end of central directory record signature");
            dir = {le64(&zip64[32]), le64(&zip64[40]), le64(&zip64[48])};
            limit = at;
        }
    }
    // limit is the start of the end record, or of the ZIP64 record when one was found, so the
    // directory cannot overlap either record.
    if (!within(dir.offset, dir.size, limit)) return invalid("central directory outside the archive");
    // Bounds what the entry list may reserve by the directory's real size.
    if (dir.count > dir.size / central_header_size) return invalid("entry count too large for the central directory");
    // The name index holds member numbers in 32 bits.
    if (dir.count >= UINT32_MAX) return invalid("too many members");
    return dir;
}

// Replaces the sizes and offset marked 0xFFFFFFFF by those of the ZIP64 extra
// field, which holds them in this order and only those.
ZipResult<void> apply_zip64(Entry& entry, std::span<const std::uint8_t> extra) {
    std::uint64_t* wanted[3] = {};
    std::size_t count = 0;
    for (std::uint64_t* field : {&entry.uncompressed_size, &entry.compressed_size, &entry.local_header_offset})
        if (*field == zip64_marker) wanted[count++] = field;
    if (count == 0) return {};

    // Walks the extra field's id/size blocks. A block claiming more bytes than remain stops the
    // walk, which gives the "missing" error unless the ZIP64 block came earlier.
    for (std::size_t p = 0; p + 4 <= extra.size();) {
        const std::uint16_t id = le16(&extra[p]);
        const std::size_t size = le16(&extra[p + 2]);
        if (size > extra.size() - p - 4) break;
        if (id == zip64_extra_id) {
            // The block needs one 8-byte value per marked field, in order. Example: with only the
            // offset marked, 8 bytes suffice and the first value is the offset.
            if (size < count * 8) return invalid("ZIP64 extra field too short");
            for (std::size_t k = 0; k < count; ++k) *wanted[k] = le64(&extra[p + 4 + k * 8]);
            return {};
        }
        p += 4 + size;
    }
    return invalid("ZIP64 extra field missing");
}

ZipResult<std::vector<Entry>> read_directory(Buffered& in, NameStore& names, const Directory& dir) {
    std::vector<Entry> entries;
    // The count was bounded by the directory's size in find_directory, so this reservation is
    // limited by the archive's real bytes.
    entries.reserve(static_cast<std::size_t>(dir.count));
    // Does not wrap, since find_directory placed this range within the archive.
    const std::uint64_t end = dir.offset + dir.size;
    std::vector<std::uint8_t> extra;
    in.seek(dir.offset);
    for (std::uint64_t i = 0; i < dir.count; ++i) {
        const std::uint64_t at = in.pos();
        // Each header and its variable parts must lie inside the directory's declared extent, not
        // merely inside the archive.
        if (!within(at, central_header_size, end)) return invalid("central directory ends early");
        std::array<std::uint8_t, central_header_size> h{};
        if (auto read = read_next(in, h); !read) return std::unexpected(read.error());
        if (le32(h.data()) != central_signature) return invalid("bad central directory header signature");
        const std::size_t name_size = le16(&h[28]);
        const std::size_t extra_size = le16(&h[30]);
        const std::size_t comment_size = le16(&h[32]);
        if (!within(at + central_header_size, name_size + extra_size + comment_size, end))
            return invalid("central directory header runs past the directory");

        Entry entry;
        entry.flags = le16(&h[8]);
        entry.method = le16(&h[10]);
        entry.crc32 = le32(&h[16]);
        entry.compressed_size = le32(&h[20]);
        entry.uncompressed_size = le32(&h[24]);
        entry.local_header_offset = le32(&h[42]);
        // The name is read straight into the NameStore, so entry.name views memory that lives as
        // long as the reader's Source.
        const std::span<char> name = names.take(name_size);
        if (auto read = read_next(in, {reinterpret_cast<std::uint8_t*>(name.data()), name.size()}); !read)
            return std::unexpected(read.error());
        entry.name = std::string_view(name.data(), name.size());
        extra.resize(extra_size);
        if (auto read = read_next(in, extra); !read) return std::unexpected(read.error());
        // Comments are skipped by a seek, which costs nothing while the bytes are still buffered.
        in.seek(in.pos() + comment_size);
        if (auto zip64 = apply_zip64(entry, extra); !zip64) return std::unexpected(zip64.error());

        // A name flagged as UTF-8 must validate. An unflagged pure-ASCII name is kept as read; any
        // other unflagged name is re-encoded from code page 437 into new NameStore space.
        if ((entry.flags & flag_utf8) != 0) {
            if (!is_utf8(entry.name)) return invalid("member name is not valid UTF-8");
        } else if (std::ranges::any_of(entry.name, [](char c) { return static_cast<std::uint8_t>(c) >= 0x80; })) {
            const std::string decoded = decode_cp437(entry.name);
            const std::span<char> kept = names.take(decoded.size());
            std::ranges::copy(decoded, kept.begin());
            entry.name = std::string_view(kept.data(), kept.size());
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace

struct MemberReader::State {
    ~State() {
        // zlib's stream is ended only when inflateInit2 succeeded, which inflating records.
        if (inflating) inflateEnd(&stream);
    }

    IoResult<std::size_t> read_stored(std::span<std::uint8_t> out);
    IoResult<std::size_t> read_deflated(std::span<std::uint8_t> out);
    IoResult<void> inflate_more();
    IoResult<void> finish();
    // Stored members never stage bytes, so for them done alone decides.
    bool drained() const { return done && staged_at == staged_end; }
    // No larger than the member, so that small members stay cheap.
    std::size_t staged_capacity() const {
        // Example: a 300-byte member stages 300 bytes, a 1 MiB member stages 64 KiB, and an empty
        // member stages 1 byte.
        return static_cast<std::size_t>(std::clamp<std::uint64_t>(size, 1, staged_limit));
    }

    Buffered* in = nullptr;
    std::uint64_t next = 0;        // archive offset of the next compressed byte
    std::uint64_t input_left = 0;  // compressed bytes not yet consumed
    std::uint64_t size = 0;        // the stated uncompressed size
    // Uncompressed bytes made so far; compared with size when the stream ends.
    std::uint64_t produced = 0;
    std::uint32_t expected_crc = 0;
    // The running CRC of the bytes produced so far, which finish compares with expected_crc.
    std::uint32_t crc = 0;
    bool deflated = false;
    bool inflating = false;
    bool done = false;
    // The first error; every later read returns it again.
    std::optional<IoError> failed;
    z_stream stream{};
    // Inflated bytes not yet handed out. inflate copies what each call makes
    // into its own window (up to 32 KiB) and slows near the end of every
    // output buffer, so it fills this larger one and the caller's reads are
    // served from it.
    static constexpr std::size_t staged_limit = 64 * 1024;
    std::unique_ptr<std::uint8_t[]> staged;
    std::size_t staged_at = 0;
    std::size_t staged_end = 0;
};

// Marks the member done even when the CRC differs; read then records that failure in failed.
IoResult<void> MemberReader::State::finish() {
    done = true;
    if (crc != expected_crc) return io_fail(ErrorKind::invalid_data, "Invalid checksum");
    return {};
}

IoResult<std::size_t> MemberReader::State::read_stored(std::span<std::uint8_t> out) {
    // An empty stored member ends on its first read, which also checks the CRC.
    if (input_left == 0) {
        if (auto end = finish(); !end) return std::unexpected(end.error());
        return 0;
    }
    // Another member reader may have moved the shared buffer, so each read first seeks to this
    // member's own position.
    in->seek(next);
    const auto got = in->read(out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), input_left))));
    if (!got) return got;
    // A zero-byte read while input_left is still above 0 means the data stops short.
    if (*got == 0) return io_fail(ErrorKind::invalid_data, "member data ends early");
    next += *got;
    input_left -= *got;
    produced += *got;
    crc = static_cast<std::uint32_t>(crc32_z(crc, out.data(), *got));
    // The CRC is checked as soon as the last byte arrives, so the read carrying the final bytes
    // can fail instead of returning them.
    if (input_left == 0) {
        if (auto end = finish(); !end) return std::unexpected(end.error());
    }
    return got;
}

// Fills the caller's buffer from the staging buffer, inflating more whenever it runs empty. It
// stops short only at the stream's end, and returns 0 once everything is drained.
IoResult<std::size_t> MemberReader::State::read_deflated(std::span<std::uint8_t> out) {
    std::size_t delivered = 0;
    while (delivered < out.size()) {
        if (staged_at == staged_end) {
            if (done) break;
            if (auto more = inflate_more(); !more) return std::unexpected(more.error());
            continue;
        }
        const std::size_t n = std::min(out.size() - delivered, staged_end - staged_at);
        std::memcpy(out.data() + delivered, staged.get() + staged_at, n);
        staged_at += n;
        delivered += n;
    }
    return delivered;
}

// Inflates into the staging buffer until it holds something or the stream has
// ended. Once the stated size is reached, inflate runs on into a one-byte
// spill only to see the stream end, so that excess output is an error rather
// than silently cut off.
IoResult<void> MemberReader::State::inflate_more() {
    // The staging buffer is allocated on first use.
    if (!staged) staged = std::make_unique_for_overwrite<std::uint8_t[]>(staged_capacity());
    staged_at = staged_end = 0;
    std::uint8_t spill = 0;
    while (!done && staged_end == 0) {
        // room is the part of the stated size not yet produced; once it reaches 0, inflate writes
        // into the one-byte spill.
        const std::uint64_t room = size - produced;
        std::uint8_t* target = &spill;
        std::size_t capacity = 1;
        if (room > 0) {
            target = staged.get();
            capacity = static_cast<std::size_t>(std::min<std::uint64_t>(staged_capacity(), room));
        }

        std::span<const std::uint8_t> input;
        // With no compressed input left, inflate still runs on empty input so that it can flush
        // what it holds.
        if (input_left > 0) {
            in->seek(next);
            const auto avail = in->peek();
            if (!avail) return std::unexpected(avail.error());
            if (avail->empty()) return io_fail(ErrorKind::invalid_data, "member data ends early");
            input =
                avail->first(static_cast<std::size_t>(std::min<std::uint64_t>({avail->size(), input_left, UINT_MAX})));
        }
        stream.next_in = const_cast<Bytef*>(input.data());
        stream.avail_in = static_cast<uInt>(input.size());
        stream.next_out = target;
        stream.avail_out = static_cast<uInt>(capacity);
        const int rc = inflate(&stream, Z_NO_FLUSH);
        const std::size_t used = input.size() - stream.avail_in;
        const std::size_t made = capacity - stream.avail_out;
        // The buffer may be refilled before the next call; what inflate left
        // unconsumed is offered again from `next`.
        stream.next_in = nullptr;
        stream.avail_in = 0;
        // Only what inflate took is consumed; the rest of the buffered input stays for the next
        // peek.
        in->consume(used);
        next += used;
        input_left -= used;

        if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT)
            return io_fail(ErrorKind::invalid_data,
                           std::string("damaged deflate data: ") + (stream.msg ? stream.msg : "invalid stream"));
        if (rc == Z_MEM_ERROR) return io_fail(ErrorKind::other, "out of memory while inflating");
        if (made > 0) {
            // Output made after room reached 0 is excess. Example: with size 100 and 100 bytes
            // produced, one more byte landing in spill fails here.
            if (room == 0) return io_fail(ErrorKind::invalid_data, "deflate data longer than the stated size");
            crc = static_cast<std::uint32_t>(crc32_z(crc, target, made));
            produced += made;
            staged_end = made;
        }
        if (rc == Z_STREAM_END) {
            // The stream ending short of the stated size is an error; equal counts go on to the
            // CRC check.
            if (produced != size) return io_fail(ErrorKind::invalid_data, "deflate data shorter than the stated size");
            if (auto end = finish(); !end) return std::unexpected(end.error());
        } else if (used == 0 && made == 0) {
            return io_fail(ErrorKind::invalid_data, "deflate data ends early");
        }
    }
    return {};
}

MemberReader::MemberReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
MemberReader::MemberReader(MemberReader&&) noexcept = default;
MemberReader::~MemberReader() = default;

IoResult<std::size_t> MemberReader::read(std::span<std::uint8_t> buffer) {
    // A moved-from reader has no state and reads as empty.
    if (!state_) return 0;
    State& s = *state_;
    // A failed member stays failed: its position and CRC no longer mean anything.
    if (s.failed) return std::unexpected(*s.failed);
    // An empty buffer returns 0 without touching the member, so 0 alone does not signal the end.
    if (s.drained() || buffer.empty()) return 0;
    auto got = s.deflated ? s.read_deflated(buffer) : s.read_stored(buffer);
    if (!got) s.failed = got.error();
    return got;
}

namespace {
// The one hash used both for building the index and for probing it.
std::size_t name_hash(std::string_view name) { return std::hash<std::string_view>{}(name); }
}  // namespace

Reader::Reader(std::unique_ptr<Source> source, std::vector<Entry> entries)
    : source_(std::move(source)), entries_(std::move(entries)) {
    // At most half full, so that every probe meets an empty slot soon.
    index_.assign(std::bit_ceil(entries_.size() * 2), 0);
    // Slots store index + 1, so 0 marks an empty slot. With no entries the table has one empty
    // slot, and 3 entries give 8 slots with a mask of 7.
    const std::size_t mask = index_.size() - 1;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        std::size_t slot = name_hash(entries_[i].name) & mask;
        while (index_[slot] != 0 && entries_[index_[slot] - 1].name != entries_[i].name) slot = (slot + 1) & mask;
        index_[slot] = static_cast<std::uint32_t>(i + 1);
    }
}
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

ZipResult<Reader> Reader::open(std::unique_ptr<ByteSource> source) {
    if (!source) return invalid("no archive source");
    auto state = std::make_unique<Source>(std::move(source));
    // measure must come before find_directory, which depends on the length.
    if (auto measured = state->in.measure(); !measured) return io_failure(measured.error());
    const auto dir = find_directory(state->in);
    if (!dir) return std::unexpected(dir.error());
    auto entries = read_directory(state->in, state->names, *dir);
    if (!entries) return std::unexpected(entries.error());
    // Offsets start at 0, so each member's local header is checked on first use.
    state->data_offsets.assign(entries->size(), 0);
    state->directory_offset = dir->offset;
    state->directory_size = dir->size;
    return Reader(std::move(state), std::move(*entries));
}

std::optional<std::size_t> Reader::find(std::string_view name) const {
    const std::size_t mask = index_.size() - 1;
    // Probes from the name's hash until it meets an empty slot; the table is at most half full, so
    // such a slot always exists.
    for (std::size_t slot = name_hash(name) & mask; index_[slot] != 0; slot = (slot + 1) & mask) {
        if (entries_[index_[slot] - 1].name == name) return index_[slot] - 1;
    }
    return std::nullopt;
}

ZipResult<void> Reader::check_local_header(std::size_t index) {
    if (index >= entries_.size()) return zip_fail(ZipError::Kind::not_found, "no such member");
    std::uint64_t& data_offset = source_->data_offsets[index];
    // A cached offset is never 0 for a checked member, because data follows a local header at
    // least local_header_size long.
    if (data_offset != 0) return {};
    const Entry& entry = entries_[index];
    Buffered& in = source_->in;
    if (!within(entry.local_header_offset, local_header_size, in.length()))
        return invalid("local header outside the archive");
    std::array<std::uint8_t, local_header_size> h{};
    if (auto read = read_at(in, entry.local_header_offset, h); !read) return read;
    if (le32(h.data()) != local_signature) return invalid("bad local header signature");
    // Data starts after the local header's own name and extra lengths, which may differ from the
    // central directory's.
    const std::uint64_t data = entry.local_header_offset + local_header_size + le16(&h[26]) + le16(&h[28]);
    // Only the compressed size is bounded here; the stated uncompressed size is enforced while
    // reading.
    if (!within(data, entry.compressed_size, in.length())) return invalid("member data outside the archive");
    data_offset = data;
    return {};
}

ZipResult<void> Reader::check_members() {
    const std::uint64_t directory_begin = source_->directory_offset;
    const std::uint64_t directory_end = directory_begin + source_->directory_size;
    const auto overlap = [] { return invalid("members overlap each other or the central directory"); };
    // Members written one after another, the usual case, need no sorting.
    bool in_order = true;
    std::uint64_t last_end = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        // Checks each local header first, so every data offset used below is known.
        if (auto local = check_local_header(i); !local) return local;
        const std::uint64_t begin = entries_[i].local_header_offset;
        const std::uint64_t end = source_->data_offsets[i] + entries_[i].compressed_size;
        // A member spans from its local header to the end of its data; any span touching the
        // central directory fails at once.
        if (begin < directory_end && directory_begin < end) return overlap();
        // Example: spans [0,50) then [50,90) stay in order, while a span starting at 40 after one
        // ending at 50 forces the sort.
        in_order = in_order && begin >= last_end;
        last_end = end;
    }
    if (in_order) return {};

    struct Span {
        std::uint64_t begin, end;
    };
    std::vector<Span> spans;
    spans.reserve(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i)
        spans.push_back({entries_[i].local_header_offset, source_->data_offsets[i] + entries_[i].compressed_size});
    // Sorted by their start, spans that do not overlap their neighbours overlap nowhere.
    std::ranges::sort(spans, {}, &Span::begin);
    // Spans that merely touch end to start pass; only a strict overlap fails.
    for (std::size_t i = 1; i < spans.size(); ++i)
        if (spans[i].begin < spans[i - 1].end) return overlap();
    return {};
}

ZipResult<MemberReader> Reader::open_member(std::size_t index) {
    if (auto local = check_local_header(index); !local) return std::unexpected(local.error());
    const Entry& entry = entries_[index];
    // Encryption and method are rejected before any reader state is built.
    if ((entry.flags & flag_encrypted) != 0)
        return zip_fail(ZipError::Kind::unsupported, "encrypted files are not supported");
    if (entry.method != method_stored && entry.method != method_deflate)
        return zip_fail(ZipError::Kind::method,
                        "compression method " + std::to_string(entry.method) + " is not supported", entry.method);
    // Stored data is copied as it is, and read_stored counts only compressed bytes, so the two
    // sizes must agree.
    if (entry.method == method_stored && entry.compressed_size != entry.uncompressed_size)
        return invalid("stored member's compressed and uncompressed sizes differ");

    auto state = std::make_unique<MemberReader::State>();
    state->in = &source_->in;
    state->next = source_->data_offsets[index];
    state->input_left = entry.compressed_size;
    state->size = entry.uncompressed_size;
    state->expected_crc = entry.crc32;
    state->deflated = entry.method == method_deflate;
    if (state->deflated) {
        // Negative window bits select raw deflate, since ZIP members carry no zlib header.
        if (inflateInit2(&state->stream, -MAX_WBITS) != Z_OK)
            return io_failure(IoError::make(ErrorKind::other, "cannot start inflating"));
        state->inflating = true;
    }
    return MemberReader(std::move(state));
}

}  // namespace veln::zip
