// A byte source over bytes in memory, for tests and fuzz targets. It counts
// the reads it serves and can fail every read that touches a chosen range.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "archive/byte_source.hpp"

namespace veln {

class MemorySource final : public ByteSource {
public:
    struct Stats {
        std::size_t reads = 0;
        std::size_t seeks = 0;
    };

    explicit MemorySource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}

    // Reads that would deliver a byte of [begin, end) fail with `error`.
    void fail_between(std::uint64_t begin, std::uint64_t end, IoError error) {
        fail_ = {begin, end};
        error_ = std::move(error);
    }
    // Stays readable after the source is handed to its reader.
    std::shared_ptr<const Stats> stats() const { return stats_; }

    IoResult<std::uint64_t> seek(SeekPos to) override {
        ++stats_->seeks;
        if (to.origin == SeekPos::Origin::start) return pos_ = to.from_start;
        const std::uint64_t base = to.origin == SeekPos::Origin::end ? bytes_.size() : pos_;
        if (to.delta < 0 && static_cast<std::uint64_t>(-(to.delta + 1)) + 1 > base)
            return io_fail(ErrorKind::invalid_input, "seek before start");
        return pos_ = base + static_cast<std::uint64_t>(to.delta);
    }

    IoResult<std::size_t> read(std::span<std::uint8_t> buffer) override {
        ++stats_->reads;
        const std::uint64_t avail = pos_ < bytes_.size() ? bytes_.size() - pos_ : 0;
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(avail, buffer.size()));
        if (fail_ && n > 0 && pos_ < fail_->second && pos_ + n > fail_->first) return std::unexpected(error_);
        if (n > 0) std::memcpy(buffer.data(), bytes_.data() + pos_, n);
        pos_ += n;
        return n;
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::uint64_t pos_ = 0;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> fail_;
    IoError error_;
    std::shared_ptr<Stats> stats_ = std::make_shared<Stats>();
};

}  // namespace veln
