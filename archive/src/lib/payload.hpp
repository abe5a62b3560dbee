// The payload container: a ZIP archive behind the executable's image, then a
// 16-byte trailer (the archive's start offset and the magic "VELNPAK1"), then
// up to 7 slack bytes, then the certificate table of a signed file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "archive/byte_source.hpp"
#include "base/file.hpp"

namespace veln {

inline constexpr char payload_magic[] = "VELNPAK1";
inline constexpr std::size_t trailer_size = 16;

// The trailer that follows an archive starting at `zip_start` in its file.
std::array<std::uint8_t, trailer_size> payload_trailer(std::uint64_t zip_start);

// The start of the Authenticode certificate table when one ends the file.
IoResult<std::optional<std::uint64_t>> certificate_table_offset(File& file);

struct PayloadSpan {
    std::uint64_t zip_start = 0;
    std::uint64_t trailer = 0;
    bool operator==(const PayloadSpan&) const = default;
};

// Finds the trailer before the certificate table, or else at the end of the file.
IoResult<std::optional<PayloadSpan>> locate_payload(File& file);

// The archive's bytes of the file, and nothing else, as a seekable source.
class PayloadWindow final : public ByteSource {
public:
    PayloadWindow(File file, PayloadSpan span) : file_(std::move(file)), start_(span.zip_start), end_(span.trailer) {}

    IoResult<std::uint64_t> seek(SeekPos to) override;
    IoResult<std::size_t> read(std::span<std::uint8_t> buffer) override;

    std::uint64_t pos() const { return pos_; }
    std::uint64_t length() const { return end_ - start_; }

private:
    File file_;
    std::uint64_t start_;
    std::uint64_t end_;
    std::uint64_t pos_ = 0;
};

}  // namespace veln
