// Test executables: a fake image, a ZIP archive of chosen members, the trailer.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive.hpp"
#include "archive/zip_writer.hpp"
#include "base/file.hpp"
#include "test_files.hpp"

namespace veln::test {

inline const std::string fake_image = "MZ" + std::string(510, 'S');

using Members = std::vector<std::pair<std::string, std::string>>;

// A ZIP archive of in-memory members, in the given order, any names allowed.
inline std::string zip_of(const TempDir& dir, const Members& members) {
    const auto path = dir / "members.zip";
    auto out = File::create(path);
    EXPECT_TRUE(out);
    zip::Writer zip(*out, 0);
    for (const auto& [name, data] : members) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
        EXPECT_TRUE(zip.add_bytes(name, std::span(bytes, data.size())));
    }
    EXPECT_TRUE(zip.finish());
    EXPECT_TRUE(out->close());
    return read_file(path);
}

// An executable made of the fake image, the ZIP archive and the trailer.
inline std::filesystem::path container(const TempDir& dir, const std::string& name, const std::string& zip) {
    const auto path = dir / name;
    write_file(path, fake_image + zip + trailer(fake_image.size()));
    return path;
}

// The archive of an installer that must open and carry a payload.
inline Archive open(const std::filesystem::path& path) {
    auto archive = Archive::open(path);
    EXPECT_TRUE(archive) << archive.error().display();
    EXPECT_TRUE(*archive);
    return std::move(**archive);
}

// Files below a folder, by relative generic path, with their contents.
inline std::map<std::string, std::string> tree(const std::filesystem::path& root) {
    std::map<std::string, std::string> files;
    if (!std::filesystem::exists(root)) return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file())
            files[entry.path().lexically_relative(root).generic_string()] = read_file(entry.path());
    }
    return files;
}

}  // namespace veln::test
