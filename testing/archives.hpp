// Test installers: a fake image, a ZIP archive of chosen members in the
// order given (any names allowed), and the payload trailer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive.hpp"
#include "testing/files.hpp"

namespace veln::test {

// Passes for an executable image where only the payload counts.
inline const std::string fake_image = "MZ" + std::string(510, 'S');

// One member: its bytes, or the file at `file` when set.
struct Member {
    std::string name;
    std::string bytes;
    std::filesystem::path file{};
};
using Members = std::vector<Member>;

// The payload trailer naming `zip_start`.
std::string trailer(std::uint64_t zip_start);

// The ZIP archive of the members, made as `dir`/members.zip.
std::string zip_of(const TempFolder& dir, const Members& members);

// An executable at `dir`/`name` made of the fake image, the archive and the trailer.
std::filesystem::path container(const TempFolder& dir, const std::string& name, const std::string& zip);

// Writes an executable of an image (the fake one unless `image` names a
// program), the archive of the members and the trailer.
void write_installer(const std::filesystem::path& path, const Members& members,
                     const std::filesystem::path& image = {});

// The archive of an installer that must open and carry a payload.
Archive open(const std::filesystem::path& path);

}  // namespace veln::test
