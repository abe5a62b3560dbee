#include "archive/payload.hpp"

#include <gtest/gtest.h>

#include "testing/archives.hpp"

namespace veln {
namespace {

using test::put_le;
using test::TempFolder;
using test::trailer;

// A minimal PE header: e_lfanew at 60, "PE\0\0", the optional header magic,
// and the certificate table entry among the data directories.
std::string pe_head(std::uint16_t magic, std::uint32_t cert_offset, std::uint32_t cert_size,
                    std::uint32_t e_lfanew = 0x80) {
    std::string head(1024, '\0');
    head[0] = 'M', head[1] = 'Z';
    put_le(head, 60, e_lfanew, 4);
    head.replace(e_lfanew, 4, std::string("PE\0\0", 4));
    put_le(head, e_lfanew + 24, magic, 2);
    const std::uint32_t dirs = magic == 0x10B ? 120 : 136;
    put_le(head, e_lfanew + dirs + 32, cert_offset, 4);
    put_le(head, e_lfanew + dirs + 36, cert_size, 4);
    return head;
}

class PayloadTest : public ::testing::Test {
protected:
    File open(std::string_view bytes) {
        const auto path = dir / ("f" + std::to_string(count++));
        test::write_file(path, bytes);
        auto file = File::open_read(path);
        EXPECT_TRUE(file.has_value());
        return std::move(*file);
    }
    std::optional<std::uint64_t> cert(std::string_view bytes) {
        auto file = open(bytes);
        auto result = certificate_table_offset(file);
        EXPECT_TRUE(result.has_value());
        return *result;
    }
    std::optional<PayloadSpan> locate(std::string_view bytes) {
        auto file = open(bytes);
        auto result = locate_payload(file);
        EXPECT_TRUE(result.has_value());
        return *result;
    }

    TempFolder dir;
    int count = 0;
};

TEST_F(PayloadTest, CertificateTableMustEndTheFile) {
    const std::string table(200, 'C');
    const auto signed_file = [&](std::uint16_t magic) {
        return pe_head(magic, 1024, static_cast<std::uint32_t>(table.size())) + table;
    };
    EXPECT_EQ(cert(signed_file(0x20B)), 1024u);
    EXPECT_EQ(cert(signed_file(0x10B)), 1024u);
    EXPECT_EQ(cert(signed_file(0x20B) + "x"), std::nullopt) << "data after the table";
    EXPECT_EQ(cert(pe_head(0x20B, 1024, 0) + table), std::nullopt) << "size 0";
    EXPECT_EQ(cert(pe_head(0x30B, 1024, 200) + table), std::nullopt) << "unknown magic";
    EXPECT_EQ(cert(std::string(63, 'M')), std::nullopt) << "shorter than 64 bytes";
    EXPECT_EQ(cert(""), std::nullopt);

    std::string no_pe = signed_file(0x20B);
    no_pe[0x80] = 'X';
    EXPECT_EQ(cert(no_pe), std::nullopt) << "no PE signature";

    // A PE header beyond the first 4096 bytes is never read.
    std::string far(8192, '\0');
    put_le(far, 60, 5000, 4);
    far.replace(5000, 4, std::string("PE\0\0", 4));
    EXPECT_EQ(cert(far), std::nullopt);
    // The signature fits in the head but the data directories do not.
    std::string cut(4096, '\0');
    put_le(cut, 60, 4090, 4);
    cut.replace(4090, 4, std::string("PE\0\0", 4));
    EXPECT_EQ(cert(cut), std::nullopt);
    // The signature and the magic fit in the head but the certificate entry
    // does not: it is not read, although the file holds one there that ends it.
    const struct {
        std::uint16_t magic;
        std::uint32_t e_lfanew;
    } past_the_head[] = {{0x20B, 3921}, {0x20B, 4000}, {0x20B, 4048}, {0x10B, 3937}, {0x10B, 4064}};
    for (const auto& c : past_the_head) {
        std::string file(8192, '\0');
        put_le(file, 60, c.e_lfanew, 4);
        file.replace(c.e_lfanew, 4, std::string("PE\0\0", 4));
        put_le(file, c.e_lfanew + 24, c.magic, 2);
        const std::uint32_t dirs = c.magic == 0x10B ? 120 : 136;
        put_le(file, c.e_lfanew + dirs + 32, 8000, 4);
        put_le(file, c.e_lfanew + dirs + 36, 192, 4);
        EXPECT_EQ(cert(file), std::nullopt) << c.e_lfanew;
    }
}

// A table of size 0 is none even where its offset is the file's length, so
// that offset plus size would end the file.
TEST_F(PayloadTest, CertificateTableOfSizeZeroIsNone) {
    EXPECT_EQ(cert(pe_head(0x20B, 1024, 0)), std::nullopt);
    EXPECT_EQ(cert(pe_head(0x10B, 1024, 0)), std::nullopt);
    EXPECT_EQ(cert(pe_head(0x20B, 1023, 1)), 1023u) << "the same file with a table of 1 byte";
}

TEST_F(PayloadTest, FindsTheTrailerAtTheEndOrBeforeTheTable) {
    const std::string image(300, 'I');
    const std::string zip = "ZIPDATA";
    const std::string unsigned_file = image + zip + trailer(300);
    EXPECT_EQ(locate(unsigned_file), (PayloadSpan{300, unsigned_file.size() - 16}));

    for (std::size_t slack = 0; slack <= 7; ++slack) {
        std::string body = pe_head(0x20B, 0, 0) + zip + trailer(1024) + std::string(slack, '\xEE');
        const std::size_t table_at = body.size();
        const std::string table(64, 'C');
        put_le(body, 0x80 + 136 + 32, table_at, 4);
        put_le(body, 0x80 + 136 + 36, table.size(), 4);
        EXPECT_EQ(locate(body + table), (PayloadSpan{1024, 1024 + zip.size()})) << "slack " << slack;
        // With data appended the table no longer counts, and the file's last
        // 23 bytes hold no trailer.
        EXPECT_EQ(locate(body + table + "appended"), std::nullopt) << "slack " << slack;
    }
    // Eight slack bytes are one too many.
    EXPECT_EQ(locate(image + zip + trailer(300) + std::string(8, '\0')), std::nullopt);
}

// The form every installer carries, which other readers of installers
// (signing flows, the tests' Python) rely on.
TEST(PayloadTrailer, IsTheStartLittleEndianThenTheMagic) {
    const auto trailer = payload_trailer(0x0102030405060708u);
    EXPECT_EQ(std::string(trailer.begin(), trailer.end()), std::string("\x08\x07\x06\x05\x04\x03\x02\x01VELNPAK1"));
}

TEST_F(PayloadTest, PassesOverAMagicWhoseStartLiesBehindIt) {
    // The last candidate names a start past itself; one with 7 slack bytes is sound.
    const std::string sound = std::string(10, 'Z') + trailer(2);
    const std::string bogus_tail = std::string("\0\0\0\0\0\0\0", 7);
    std::string file = sound + bogus_tail;
    // Overwrite the 16 bytes before the end with a trailer naming a start too far.
    file.replace(file.size() - 16, 16, trailer(1'000'000));
    EXPECT_EQ(locate(file), std::nullopt) << "the sound trailer was overwritten";
    const std::string two = sound + trailer(1'000'000).substr(0, 7);
    EXPECT_EQ(locate(two), (PayloadSpan{2, 10}));
    EXPECT_EQ(locate(trailer(0)), (PayloadSpan{0, 0}));
    EXPECT_EQ(locate(trailer(1)), std::nullopt);
    EXPECT_EQ(locate(trailer(0).substr(1)), std::nullopt) << "15 bytes";
    EXPECT_EQ(locate(std::string(100, 'x')), std::nullopt);
}

TEST_F(PayloadTest, WindowShowsOnlyTheArchive) {
    auto file = open("HEADERarchive-bytesVELN");
    PayloadWindow window(std::move(file), {6, 19});
    std::uint8_t buffer[64];
    auto n = window.read(buffer);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), *n), "archive-bytes");
    EXPECT_EQ(window.read(buffer), 0u);

    EXPECT_EQ(window.seek(SeekPos::start(7)), 7u);
    n = window.read(std::span(buffer).first(3));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), *n), "-by");
    EXPECT_EQ(window.seek(SeekPos::end(-5)), 8u);
    EXPECT_EQ(window.seek(SeekPos::current(2)), 10u);

    EXPECT_EQ(window.seek(SeekPos::start(0)), 0u);
    const auto before = window.seek(SeekPos::current(-1));
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error().kind, ErrorKind::invalid_input);
    EXPECT_EQ(before.error().text, "seek before start");
    EXPECT_EQ(window.pos(), 0u);
    EXPECT_FALSE(window.seek(SeekPos::end(-14)));
    EXPECT_FALSE(window.seek(SeekPos::end(INT64_MIN)));

    EXPECT_EQ(window.seek(SeekPos::end(0)), 13u);
    EXPECT_EQ(window.read(buffer), 0u);
    EXPECT_EQ(window.seek(SeekPos::start(UINT64_MAX - 1)), UINT64_MAX - 1);
    EXPECT_EQ(window.read(buffer), 0u);
    EXPECT_EQ(window.seek(SeekPos::current(1)), UINT64_MAX);
    EXPECT_FALSE(window.seek(SeekPos::current(1))) << "past 2^64 - 1";
    EXPECT_EQ(window.pos(), UINT64_MAX);
}

}  // namespace
}  // namespace veln
