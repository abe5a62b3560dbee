// Archives whose members unpack to far more than they take, and the peak
// memory of the test process: a hostile payload must be refused in bounded
// memory, which only shows on a member that neither the test nor the archive
// holds whole.
#pragma once

#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <fstream>
#endif

namespace veln::test {

// A member of `head` followed by `line` repeated to about `size` bytes.
// `stated`, when given, is the size its headers claim instead of the real one.
struct HugeMember {
    std::string name;
    std::string head{};
    std::string line{};
    std::uint64_t size = 0;
    std::optional<std::uint64_t> stated{};
};

namespace huge_detail {

inline void le(std::string& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// Raw deflate of `data` as a block that ends on a byte boundary with the
// compressor reset (Z_FULL_FLUSH), so that such blocks can be repeated.
inline std::string flushed_block(z_stream& z, std::string_view data, int flush = Z_FULL_FLUSH) {
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_NE(deflate(&z, flush), Z_STREAM_ERROR);
    EXPECT_EQ(z.avail_in, 0u);
    out.resize(out.size() - z.avail_out);
    return out;
}

struct Deflated {
    std::string data;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
};

inline Deflated deflate_member(const HugeMember& m) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
    Deflated out;
    out.data = flushed_block(z, m.head);
    out.crc = static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(m.head.data()), m.head.size()));
    out.size = m.head.size();
    if (!m.line.empty() && m.size > m.head.size()) {
        std::string body;
        while (body.size() + m.line.size() <= (1u << 20)) body += m.line;
        const std::uint64_t blocks = std::max<std::uint64_t>((m.size - m.head.size()) / body.size(), 2);
        const std::string block = flushed_block(z, body);
        const std::string again = flushed_block(z, body);
        EXPECT_EQ(again, block) << "a flushed block repeats";
        out.data += block + again;
        for (std::uint64_t i = 2; i < blocks; ++i) out.data += block;
        const auto body_crc = crc32_z(0, reinterpret_cast<const Bytef*>(body.data()), body.size());
        for (std::uint64_t i = 0; i < blocks; ++i)
            out.crc = static_cast<std::uint32_t>(crc32_combine(out.crc, body_crc, static_cast<z_off_t>(body.size())));
        out.size += blocks * body.size();
    }
    out.data += flushed_block(z, {}, Z_FINISH);
    deflateEnd(&z);
    return out;
}

}  // namespace huge_detail

// A ZIP archive (sizes below 4 GiB, no ZIP64) of deflated members; gives the
// archive and each member's real uncompressed size.
inline std::pair<std::string, std::vector<std::uint64_t>> zip_of_huge(const std::vector<HugeMember>& members) {
    using huge_detail::le;
    std::string zip;
    std::string directory;
    std::vector<std::uint64_t> sizes;
    for (const auto& m : members) {
        const auto d = huge_detail::deflate_member(m);
        sizes.push_back(d.size);
        const std::uint64_t stated = m.stated.value_or(d.size);
        EXPECT_LT(stated, 0xFFFFFFFFu);
        EXPECT_LT(d.data.size(), 0xFFFFFFFFu);
        const std::uint64_t offset = zip.size();
        std::string fields;  // version, flags, method, time, date, CRC, sizes, as both headers hold them
        le(fields, 20, 2);
        le(fields, 1 << 11, 2);  // UTF-8 name
        le(fields, 8, 2);        // deflate
        le(fields, 0, 4);
        le(fields, d.crc, 4);
        le(fields, d.data.size(), 4);
        le(fields, stated, 4);
        le(fields, m.name.size(), 2);
        le(fields, 0, 2);
        le(zip, 0x04034b50, 4);
        zip += fields + m.name + d.data;
        le(directory, 0x02014b50, 4);
        le(directory, 20, 2);
        directory += fields;
        le(directory, 0, 6);  // comment length, disk, internal attributes
        le(directory, 0, 4);  // external attributes
        le(directory, offset, 4);
        directory += m.name;
    }
    const std::uint64_t directory_at = zip.size();
    zip += directory;
    le(zip, 0x06054b50, 4);
    le(zip, 0, 4);
    le(zip, members.size(), 2);
    le(zip, members.size(), 2);
    le(zip, directory.size(), 4);
    le(zip, directory_at, 4);
    le(zip, 0, 2);
    return {zip, sizes};
}

// How far the process's peak memory rose while `run` ran, in bytes. On Linux
// the peak is first reset to the present use, where the kernel allows it;
// elsewhere (and under Wine) the rise is over the earlier peak, which still
// shows any allocation larger than that.
template <class Run>
std::uint64_t peak_rise(Run&& run) {
#ifdef _WIN32
    const auto peak = [] {
        PROCESS_MEMORY_COUNTERS counters{};
        counters.cb = sizeof counters;
        EXPECT_TRUE(K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters));
        return static_cast<std::uint64_t>(counters.PeakWorkingSetSize);
    };
    const std::uint64_t before = peak();
#else
    const auto status = [](std::string_view key) -> std::uint64_t {
        std::ifstream in("/proc/self/status");
        for (std::string line; std::getline(in, line);)
            if (line.starts_with(key)) return std::stoull(line.substr(key.size())) * 1024;
        ADD_FAILURE() << "no " << key << " in /proc/self/status";
        return 0;
    };
    const auto peak = [&] { return status("VmHWM:"); };
    std::uint64_t before = peak();
    if (std::ofstream reset("/proc/self/clear_refs"); reset << "5" << std::flush) before = status("VmRSS:");
#endif
    run();
    const std::uint64_t after = peak();
    return after > before ? after - before : 0;
}

}  // namespace veln::test
