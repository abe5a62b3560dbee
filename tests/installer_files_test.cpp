// The payload of real installers: the built stub packed by the packer,
// signed with 0 to 7 slack bytes, and with data after the certificate table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "archive/archive.hpp"
#include "archive/payload.hpp"

namespace veln {
namespace {

namespace fs = std::filesystem;

// The folder of prebuilt installers and expect.txt, taken from the VELN_INSTALLERS environment
// variable.
fs::path fixtures() { return std::getenv("VELN_INSTALLERS"); }

// A "-" field means the value is absent; any other field is parsed as a decimal number.
std::optional<std::uint64_t> number(const std::string& field) {
    if (field == "-") return std::nullopt;
    return std::stoull(field);
}

// Each line of expect.txt names a variant, then its expected zip start, trailer, certificate table
// offset and slack, separated by whitespace.
TEST(InstallerFiles, PayloadIsFoundInEveryVariant) {
    std::ifstream expect(fixtures() / "expect.txt");
    ASSERT_TRUE(expect) << "no expect.txt in " << fixtures().string();
    std::string line;
    int checked = 0;
    while (std::getline(expect, line)) {
        std::istringstream fields(line);
        std::string name, zip_start, trailer, cert, slack;
        fields >> name >> zip_start >> trailer >> cert >> slack;
        SCOPED_TRACE(name);

        auto file = File::open_read(fixtures() / name);
        ASSERT_TRUE(file);
        EXPECT_EQ(certificate_table_offset(*file).value(), number(cert));
        const auto span = locate_payload(*file).value();
        // A "-" zip start expects no payload span, and that line counts as checked.
        if (!number(zip_start)) {
            EXPECT_EQ(span, std::nullopt);
            ++checked;
            continue;
        }
        ASSERT_TRUE(span);
        EXPECT_EQ(span->zip_start, number(zip_start));
        EXPECT_EQ(span->trailer, number(trailer));

        // A variant with a payload must also open as an archive whose file count, total bytes and
        // config.toml size match the fixtures.
        auto archive = Archive::open(fixtures() / name).value();
        ASSERT_TRUE(archive);
        EXPECT_EQ(archive->payload_files(), 3u);
        EXPECT_EQ(archive->payload_bytes(), fs::file_size(fixtures() / "product/sample.exe") + 100000 + 7);
        const auto config = archive->read_member("config.toml", config_size_limit).value();
        ASSERT_TRUE(config);
        EXPECT_EQ(config->size(), fs::file_size(fixtures() / "config.toml"));
        ++checked;
    }
    // Every one of the ten variants must have been read, so a shorter expect.txt fails.
    EXPECT_EQ(checked, 10);
}

// Opening succeeds but yields no archive, so a stub without payload is not an error.
TEST(InstallerFiles, StubWithoutPayloadHasNone) {
    auto archive = Archive::open(fixtures() / "nopayload.exe");
    ASSERT_TRUE(archive);
    EXPECT_FALSE(*archive);
}

}  // namespace
}  // namespace veln
