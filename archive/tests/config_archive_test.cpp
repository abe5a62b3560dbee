// Archive::config: the member config.toml, read as UTF-8 text and parsed.
#include <gtest/gtest.h>

#include "archive/archive.hpp"
#include "config/config.hpp"
#include "config_text.hpp"
#include "testing/archives.hpp"
#include "testing/huge_members.hpp"

namespace veln {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view valid = test::required_keys;

class ArchiveConfigTest : public testing::Test {
protected:
    test::TempFolder dir;

    // An executable of a fake image, an archive of the members and the trailer.
    IoResult<Config> config_of(const test::Members& members, bool wrong_crc = false) {
        std::string zip = test::zip_of(dir, members);
        if (wrong_crc) {
            // The same wrong CRC-32 in the local header and the directory entry,
            // so only reading the data to its end finds it.
            test::put_le(zip, zip.find("PK\3\4") + 14, 0x12345678, 4);
            test::put_le(zip, zip.find("PK\1\2") + 16, 0x12345678, 4);
        }
        const auto exe = test::container(dir, "setup.exe", zip);
        auto archive = Archive::open(exe);
        EXPECT_TRUE(archive && *archive);
        if (!archive || !*archive) return io_fail(ErrorKind::other, "no archive");
        return (*archive)->config();
    }
};

void expect_error(const IoResult<Config>& result, ErrorKind kind, std::string_view text) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, kind);
    EXPECT_EQ(result.error().text, text);
}

TEST_F(ArchiveConfigTest, ParsesTheMember) {
    const auto config = config_of({{"payload/tool.exe", "x"}, {"config.toml", std::string(valid)}});
    ASSERT_TRUE(config) << config.error().display();
    EXPECT_EQ(config->product, "Foo");
    EXPECT_EQ(config->target, "{localappdata}\\Programs\\{product}");
}

TEST_F(ArchiveConfigTest, RefusesAMissingOrBrokenMember) {
    expect_error(config_of({{"Config.toml", std::string(valid)}}), ErrorKind::not_found,
                 "specified file not found in archive");
    expect_error(config_of({{"config.toml", "product = \"T\xE9\"\n"}}), ErrorKind::invalid_data,
                 "stream did not contain valid UTF-8");
    // UTF-16 with its byte-order mark is not UTF-8 either.
    expect_error(config_of({{"config.toml", std::string("\xFF\xFEp\0=\0", 6)}}), ErrorKind::invalid_data,
                 "stream did not contain valid UTF-8");
    expect_error(config_of({{"config.toml", std::string(valid)}}, true), ErrorKind::invalid_data, "Invalid checksum");
}

TEST_F(ArchiveConfigTest, PrefixesConfigurationMessagesWithTheMemberName) {
    expect_error(config_of({{"config.toml", ""}}), ErrorKind::invalid_data,
                 "config.toml: line 1: missing field `product`");
    expect_error(config_of({{"config.toml", std::string(valid) + "version = \"1.x\"\n"}}), ErrorKind::invalid_data,
                 "config.toml: line 6: " + std::string("Error while parsing key-value pair: cannot redefine existing "
                                                       "string 'version'"));
    expect_error(config_of({{"config.toml",
                             "version = \"1.x\"\nproduct = \"T\"\npublisher = \"A\"\n"
                             "main_exe = \"t.exe\"\npayload = \"d\"\n"}}),
                 ErrorKind::invalid_data, "config.toml: version must be dotted numbers like 1.2.3, got \"1.x\"");
}

// The required keys, then a comment to `size` bytes.
std::string config_of_size(std::size_t size) {
    std::string text(valid);
    text += '#';
    text.append(size - text.size() - 1, 'x');
    return text + '\n';
}

TEST_F(ArchiveConfigTest, ReadsAConfigurationUpToItsBound) {
    const auto config = config_of({{"config.toml", config_of_size(config_size_limit)}});
    ASSERT_TRUE(config) << config.error().display();
    EXPECT_EQ(config->product, "Foo");
    expect_error(config_of({{"config.toml", config_of_size(config_size_limit + 1)}}), ErrorKind::invalid_data,
                 "config.toml: must be at most 1 MiB, got 1048577 bytes");
}

// A valid configuration followed by a gigabyte of comment lines, built small
// by deflate: refused by its stated size before anything of it is inflated,
// and one whose headers understate it, by the reader once it passes that
// size. Neither takes more memory than a normal refusal.
TEST_F(ArchiveConfigTest, RefusesAHugeConfigurationInBoundedMemory) {
    const std::uint64_t gigabyte = 1ull << 30;
    test::HugeMember huge{"config.toml", std::string(valid), "# " + std::string(60, 'c') + "\n", gigabyte};
    const auto [zip, sizes] = test::zip_of_huge({huge});
    ASSERT_GT(sizes[0], gigabyte - (1 << 20));
    ASSERT_LT(zip.size(), 8u << 20);
    auto archive = test::open(test::container(dir, "huge.exe", zip));
    IoResult<Config> config = io_fail(ErrorKind::other, "not read");
    EXPECT_LT(test::peak_rise([&] { config = archive.config(); }), 8u << 20);
    expect_error(config, ErrorKind::invalid_data,
                 "config.toml: must be at most 1 MiB, got " + std::to_string(sizes[0]) + " bytes");

    huge.stated = 1000;
    auto understated = test::open(test::container(dir, "understated.exe", test::zip_of_huge({huge}).first));
    EXPECT_LT(test::peak_rise([&] { config = understated.config(); }), 8u << 20);
    expect_error(config, ErrorKind::invalid_data, "deflate data longer than the stated size");
}

}  // namespace
}  // namespace veln
