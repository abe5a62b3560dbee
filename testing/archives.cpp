/*
 * Builds test installers on disk. write_zip packs members into a ZIP file through zip::Writer and
 * reads its bytes back, and the public helpers join an image, that archive and the payload trailer
 * that names where the archive starts. Failures are reported to the test framework rather than
 * thrown, so a broken fixture shows as a failed expectation.
 */
#include "testing/archives.hpp"

#include <gtest/gtest.h>

#include <span>

#include "archive/payload.hpp"
#include "archive/zip_writer.hpp"
#include "base/file.hpp"

namespace veln::test {

namespace {

// Writes the archive of the members at `path`; gives its bytes.
std::string write_zip(const std::filesystem::path& path, const Members& members) {
    auto out = File::create(path);
    if (!out) {
        ADD_FAILURE() << "cannot create " << path << ": " << out.error().display();
        return {};
    }
    zip::Writer zip(*out, 0);
    for (const Member& m : members) {
        // Members with a `file` are copied from disk; the rest use their bytes, viewed as unsigned
        // for the span.
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(m.bytes.data());
        const auto added =
            m.file.empty() ? zip.add_bytes(m.name, std::span(bytes, m.bytes.size())) : zip.add_file(m.name, m.file);
        EXPECT_TRUE(added) << m.name << ": " << added.error().display();
    }
    EXPECT_TRUE(zip.finish());
    EXPECT_TRUE(out->close());
    return read_file(path);
}

}  // namespace

std::string trailer(std::uint64_t zip_start) {
    const auto bytes = payload_trailer(zip_start);
    return std::string(bytes.begin(), bytes.end());
}

std::string zip_of(const TempFolder& dir, const Members& members) { return write_zip(dir / "members.zip", members); }

std::filesystem::path container(const TempFolder& dir, const std::string& name, const std::string& zip) {
    const auto path = dir / name;
    // The trailer records the image size, where the ZIP starts: 512 for the fake image of "MZ"
    // plus 510 bytes.
    write_file(path, fake_image + zip + trailer(fake_image.size()));
    return path;
}

void write_installer(const std::filesystem::path& path, const Members& members, const std::filesystem::path& image) {
    // The ZIP is made beside the target as <path>.zip, so the target is never overwritten, and it
    // is removed once its bytes are read.
    const auto zip_path = std::filesystem::path(path.native() + std::filesystem::path(".zip").native());
    const std::string zip = write_zip(zip_path, members);
    std::filesystem::remove(zip_path);
    // With a real program as the head, the trailer's start is that program's size instead of 512.
    const std::string head = image.empty() ? fake_image : read_file(image);
    write_file(path, head + zip + trailer(head.size()));
}

Archive open(const std::filesystem::path& path) {
    auto archive = Archive::open(path);
    EXPECT_TRUE(archive) << archive.error().display();
    EXPECT_TRUE(*archive);
    return std::move(**archive);
}

}  // namespace veln::test
