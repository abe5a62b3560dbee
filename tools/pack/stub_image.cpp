/*
 * Checks that a file is the setup stub and produces the head that packing writes before the
 * archive. read_stub bounds the size, refuses a file that already carries a payload, finds any
 * certificate table, and reads the whole file. stub_image then checks the PE headers and looks in
 * the resource section for the "Veln Setup" version string. For a signed stub it cuts off the
 * certificate table, zeroes the directory entry that pointed to it, and recomputes a nonzero
 * checksum, so the image stays consistent once the archive is appended.
 */
#include "stub_image.hpp"

#include <algorithm>
#include <string_view>
#include <system_error>

#include "archive/payload.hpp"
#include "base/file.hpp"
#include "base/utf.hpp"

namespace veln::pack {

namespace {

namespace fs = std::filesystem;

// Far above the stub's size; a larger file is not the stub and is not read.
constexpr std::uint64_t largest_stub = 64u << 20;

// Indexes into the optional header's data directory, each entry 8 bytes: address, then size.
constexpr std::size_t certificate_entry = 4;
constexpr std::size_t resource_entry = 2;

// Little-endian value of `size` bytes (at most 4) at `at`, built from the last byte back; bytes 34
// 12 with size 2 give 0x1234. The caller checks the bounds first.
std::uint32_t le(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = size; i-- > 0;) value = value << 8 | bytes[at + i];
    return value;
}

// Writes a 32-bit little-endian value; `at`+4 must lie within `bytes`.
void put_le(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The UTF-16LE bytes of an ASCII text with its terminating NUL.
std::vector<std::uint8_t> utf16z(std::string_view ascii) {
    std::vector<std::uint8_t> out;
    // Each ASCII char is followed by a zero byte, so "AB" becomes A,0,B,0 and then 0,0 for the
    // terminator.
    for (char c : ascii) out.insert(out.end(), {static_cast<std::uint8_t>(c), 0});
    out.insert(out.end(), {0, 0});
    return out;
}

// A version block string "ProductName" whose value is "Veln Setup": the key,
// up to four bytes of alignment padding, the value.
bool names_veln_setup(std::span<const std::uint8_t> resources) {
    static const auto key = utf16z("ProductName");
    static const auto value = utf16z("Veln Setup");
    for (auto at = resources.begin();;) {
        at = std::search(at, resources.end(), key.begin(), key.end());
        if (at == resources.end()) return false;
        at += static_cast<std::ptrdiff_t>(key.size());
        auto start = at;
        while (start != resources.end() && *start == 0 && start - at < 4) ++start;
        // When the value does not follow, the search resumes after this key, so a later
        // "ProductName" can still match and the loop always moves forward.
        if (static_cast<std::size_t>(resources.end() - start) >= value.size() &&
            std::equal(value.begin(), value.end(), start))
            return true;
    }
}

}  // namespace

std::uint32_t pe_checksum(std::span<const std::uint8_t> image, std::size_t field) {
    std::uint64_t sum = 0;
    // Sums the image as 16-bit little-endian words, folding each carry back into the low 16 bits;
    // the two words of the checksum field are skipped, and an odd final byte counts as a word with
    // a zero high byte.
    for (std::size_t i = 0; i < image.size(); i += 2) {
        if (i == field || i == field + 2) continue;
        sum += image[i] | (i + 1 < image.size() ? std::uint32_t{image[i + 1]} << 8 : 0u);
        sum = (sum & 0xffff) + (sum >> 16);
    }
    sum = (sum & 0xffff) + (sum >> 16);
    // After a last fold the file length is added, so the checksum depends on both the content and
    // the size.
    return static_cast<std::uint32_t>(sum + image.size());
}

std::expected<StubImage, std::string> stub_image(std::vector<std::uint8_t> bytes,
                                                 std::optional<std::uint64_t> certificate_table) {
    const std::span<const std::uint8_t> b(bytes);
    // Computed in 64 bits, so an offset read from the file cannot wrap around when the size is
    // added to it.
    const auto fits = [&](std::uint64_t at, std::uint64_t size) { return at + size <= b.size(); };
    if (!fits(0, 64) || b[0] != 'M' || b[1] != 'Z') return std::unexpected("not a Windows program");
    const std::uint64_t e = le(b, 60, 4);
    if (!fits(e, 24) || le(b, e, 4) != 0x4550) return std::unexpected("not a Windows program");
    const std::uint64_t optional = e + 24;
    const std::uint32_t optional_size = le(b, e + 20, 2);
    // The optional header must hold the data directory through the certificate entry, 112 + 8 × 5
    // = 152 bytes, and its directory count, read at offset 108, must be above 4. This bounds every
    // later directory read.
    if (le(b, e + 4, 2) != 0x8664 || optional_size < 112 + 8 * (certificate_entry + 1) ||
        !fits(optional, optional_size) || le(b, optional, 2) != 0x20B || le(b, optional + 108, 4) <= certificate_entry)
        return std::unexpected("not a 64-bit Windows program");

    const auto directory = [&](std::size_t entry) { return optional + 112 + 8 * entry; };
    const std::uint32_t resources = le(b, directory(resource_entry), 4);
    const std::uint32_t resources_size = le(b, directory(resource_entry) + 4, 4);
    const std::uint64_t sections = optional + optional_size;
    bool found = false;
    // The section count is read at e+6 and each section header is 40 bytes; the loop stops at the
    // first header that would run past the file, or when the string is found.
    for (std::uint32_t s = 0; s < le(b, e + 6, 2) && fits(sections + 40 * s, 40) && !found; ++s) {
        const std::uint64_t at = sections + 40 * s;
        const std::uint32_t address = le(b, at + 12, 4), raw_size = le(b, at + 16, 4), raw = le(b, at + 20, 4);
        if (resources < address || resources >= std::uint64_t{address} + raw_size) continue;
        // The resource address is turned into a file offset through the section that contains it:
        // address 0x3000, raw 0x1000 and resources 0x3200 give start 0x1200.
        const std::uint64_t start = std::uint64_t{raw} + (resources - address);
        const std::uint64_t end =
            std::min({start + resources_size, std::uint64_t{raw} + raw_size, std::uint64_t{b.size()}});
        found = start < end && names_veln_setup(b.subspan(start, end - start));
    }
    if (!found) return std::unexpected("it has no version block naming Veln Setup");

    const std::size_t entry = directory(certificate_entry);
    const bool has_entry = le(b, entry, 4) != 0 || le(b, entry + 4, 4) != 0;
    // The directory entry and the file-level lookup must agree: a certificate entry without a
    // table at the file's end, or a table without an entry, is refused.
    if (has_entry != certificate_table.has_value())
        return std::unexpected("its certificate table does not end the file");
    // The table must begin after the headers and within the file, so that cutting it off cannot
    // remove header bytes.
    if (certificate_table && (*certificate_table > b.size() || *certificate_table < optional + optional_size))
        return std::unexpected("its certificate table overlaps its headers");
    StubImage stub{std::move(bytes), certificate_table.has_value()};
    if (stub.was_signed) {
        // A sound unsigned image: no certificate entry, and a checksum that
        // matches the bytes that are left when the image had one.
        stub.head.resize(*certificate_table);
        put_le(stub.head, entry, 0);
        put_le(stub.head, entry + 4, 0);
        const std::size_t checksum = optional + 64;
        // A zero checksum is left at zero, since a zero field means no checksum is set; otherwise
        // the checksum is recomputed over the truncated head.
        if (le(stub.head, checksum, 4) != 0) put_le(stub.head, checksum, pe_checksum(stub.head, checksum));
    }
    return stub;
}

IoResult<StubImage> read_stub(const fs::path& path) {
    const auto refuse = [&](const std::string& why) {
        return io_fail(ErrorKind::invalid_input, path_text(path) + " is not the setup stub: " + why);
    };
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return io_fail(ErrorKind::not_found, path_text(path) + " is not a file");
    auto file = File::open_read(path);
    if (!file)
        return std::unexpected(IoError::make(file.error().kind, path_text(path) + ": " + file.error().display()));
    const auto failed = [&](const IoError& error) {
        return std::unexpected(IoError::make(error.kind, path_text(path) + ": " + error.display()));
    };
    const auto size = file->size();
    if (!size) return failed(size.error());
    // Bounding the size first keeps an arbitrary large file from being read into memory whole.
    if (*size > largest_stub) return refuse("it is larger than any stub");
    const auto payload = locate_payload(*file);
    if (!payload) return failed(payload.error());
    // A file that already carries a payload is an installer; packing it again would nest two
    // payloads.
    if (*payload) return refuse("it already carries a payload (it is an installer)");
    const auto certificate = certificate_table_offset(*file);
    if (!certificate) return failed(certificate.error());
    std::vector<std::uint8_t> bytes(*size);
    // Seeking to 0 makes the full read start at the first byte, wherever the two lookups left the
    // file position.
    if (auto at = file->seek(0); !at) return failed(at.error());
    const auto got = file->read_full(bytes);
    if (!got) return failed(got.error());
    // Trimmed to the bytes actually read, so a file that shrank is checked as it is now.
    bytes.resize(*got);
    auto stub = stub_image(std::move(bytes), *certificate);
    if (!stub) return refuse(stub.error());
    return std::move(*stub);
}

}  // namespace veln::pack
