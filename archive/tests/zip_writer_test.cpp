// What the room's writer writes, its reader reads back whole: names, sizes,
// checksums and bytes, also after a head of other bytes as in an installer.
// Python's zipfile and Info-ZIP check the reader independently (zip_test).
#include "archive/zip_writer.hpp"

#include <zlib.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "archive/zip.hpp"
#include "archive/zip_format.hpp"
#include "testing/files.hpp"
#include "testing/memory_source.hpp"

namespace veln::zip {
namespace {

// A member to write. With from_file set, the bytes are first put in a file and added with
// add_file; otherwise add_bytes takes them from memory.
struct Written {
    std::string name;
    std::string bytes;
    bool from_file = false;
};

// A byte view of the string, without copying; it is valid only while text lives.
std::span<const std::uint8_t> span_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Writes `head`, then the archive of the members; gives the file's bytes.
std::string write_archive(const test::TempFolder& dir, const std::string& head, const std::vector<Written>& members) {
    const auto path = dir / "written.zip";
    auto out = File::create(path);
    // EXPECT rather than ASSERT, as this helper returns a value; a failed step still shows in the
    // later comparisons.
    EXPECT_TRUE(out);
    EXPECT_TRUE(out->write_all(span_of(head)));
    // The writer is told how many bytes already precede it in the file.
    Writer writer(*out, head.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        const Written& m = members[i];
        if (m.from_file) {
            // One source file per index, so members never overwrite each other's source.
            const auto source = dir / ("source-" + std::to_string(i));
            test::write_file(source, m.bytes);
            EXPECT_TRUE(writer.add_file(m.name, source));
        } else {
            EXPECT_TRUE(writer.add_bytes(m.name, span_of(m.bytes)));
        }
    }
    // finish gives the end position, which must equal the file's size; value_or(0) turns a failed
    // finish into a mismatch.
    const auto end = writer.finish();
    EXPECT_TRUE(end);
    EXPECT_TRUE(out->close());
    const std::string file = test::read_file(path);
    EXPECT_EQ(end.value_or(0), file.size());
    return file;
}

std::string read_member(Reader& reader, std::size_t index) {
    auto member = reader.open_member(index);
    EXPECT_TRUE(member);
    if (!member) return {};
    std::string bytes;
    std::uint8_t buffer[4096];
    for (;;) {
        const auto got = member->read(buffer);
        EXPECT_TRUE(got) << got.error().display();
        // A failed open or read returns what was gathered so far, and the EXPECT records the
        // failure.
        if (!got || *got == 0) return bytes;
        bytes.append(reinterpret_cast<const char*>(buffer), *got);
    }
}

void expect_read_back(const std::string& archive, const std::vector<Written>& members) {
    auto reader = Reader::open(std::make_unique<MemorySource>(span_of(archive)));
    ASSERT_TRUE(reader) << reader.error().description;
    ASSERT_TRUE(reader->check_members()) << "members overlap nothing";
    ASSERT_EQ(reader->entries().size(), members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        const Entry& entry = reader->entries()[i];
        const Written& m = members[i];
        SCOPED_TRACE(m.name);
        EXPECT_EQ(entry.name, m.name);
        EXPECT_EQ(entry.uncompressed_size, m.bytes.size());
        // crc32_z from zlib, started at 0, gives the CRC each entry must carry.
        EXPECT_EQ(entry.crc32, crc32_z(0, span_of(m.bytes).data(), m.bytes.size()));
        // Every member is deflated, the empty ones too.
        EXPECT_EQ(entry.method, method_deflate);
        EXPECT_NE(entry.flags & flag_utf8, 0) << "names are marked UTF-8";
        EXPECT_EQ(reader->find(m.name), i);
        EXPECT_EQ(read_member(*reader, i), m.bytes);
    }
}

std::string random_bytes(std::size_t size) {
    // The fixed seed gives the same bytes each run; each char keeps the low 8 bits of a draw.
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

TEST(ZipWriter, WritesWhatTheReaderReadsBack) {
    const test::TempFolder dir;
    const std::vector<Written> members = {
        {"config.toml", "product = \"Tool\"\n"},
        {"empty", ""},
        {"payload/sub folder/Gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80.txt", "hello"},
        // Past the compressor's and the file reader's buffers of 64 KiB.
        {"payload/random.bin", random_bytes(200'000), true},
        {"payload/zeros.bin", std::string(1'000'000, '\0'), true},
        {"payload/empty file", "", true},
    };
    expect_read_back(write_archive(dir, "", members), members);
}

// The packer writes the archive after the stub's image: every offset counts
// from the archive's first byte.
TEST(ZipWriter, CountsOffsetsFromTheArchivesStart) {
    const test::TempFolder dir;
    const std::string head = "MZ" + std::string(5000, 'S');
    // 70000 bytes, past the 64 KiB buffers, added from a file.
    const std::vector<Written> members = {{"a.txt", "one"}, {"b/c.txt", std::string(70'000, 'c'), true}};
    const std::string file = write_archive(dir, head, members);
    ASSERT_EQ(file.substr(0, head.size()), head);
    // Reading only the part after the 5002 head bytes works only if no stored offset counts them.
    expect_read_back(file.substr(head.size()), members);
}

}  // namespace
}  // namespace veln::zip
