// Archive::open's checks of the whole archive, and the file it keeps open.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "archive/archive.hpp"
#include "testing/archives.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace veln {
namespace {

namespace fs = std::filesystem;
using test::container;
using test::TempFolder;
using test::zip_of;

// Whether a handle of this process still has the file open. Windows: an open
// that shares nothing fails while any other handle is open (whatever that one
// shares). Elsewhere: a descriptor of the process names the file.
bool held_open(const fs::path& path) {
#ifdef _WIN32
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
    CloseHandle(h);
    return false;
#else
    const auto target = fs::canonical(path);
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(fd.path(), ec) == target) return true;
    }
    return false;
#endif
}

TEST(ArchiveOpen, ClosesAFileWithoutATrailerAndKeepsAnArchiveOpen) {
    TempFolder dir;
    test::write_file(dir / "plain.exe", test::fake_image);
    {
        const auto none = Archive::open(dir / "plain.exe");
        ASSERT_TRUE(none);
        EXPECT_FALSE(*none);
        EXPECT_FALSE(held_open(dir / "plain.exe"));
    }
    const auto packed = container(dir, "a.exe", zip_of(dir, {{"payload/a.txt", "a"}}));
    {
        const auto archive = Archive::open(packed);
        ASSERT_TRUE(archive && *archive);
        EXPECT_TRUE(held_open(packed));
    }
    EXPECT_FALSE(held_open(packed));
}

// The running installer holds its own file for as long as it runs; that must
// not stop anyone from writing over it, renaming or deleting it meanwhile.
TEST(ArchiveOpen, LetsOthersWriteRenameAndDeleteTheFileItHolds) {
    TempFolder dir;
    const auto packed = container(dir, "a.exe", zip_of(dir, {{"payload/a.txt", "a"}}));
    const fs::path moved = dir / "moved.exe";
    {
        const auto archive = Archive::open(packed);
        ASSERT_TRUE(archive && *archive);
        {
            std::ofstream out(packed, std::ios::binary | std::ios::app);
            out << "appended";
            out.close();
            EXPECT_TRUE(out) << "written";
        }
        std::error_code error;
        fs::rename(packed, moved, error);
        EXPECT_FALSE(error) << "renamed: " << error.message();
        fs::remove(moved, error);
        EXPECT_FALSE(error) << "deleted: " << error.message();
    }
    EXPECT_FALSE(fs::exists(moved));
}

// Every member's local header is read at open, not only when the member is
// extracted: a damaged one, whatever the member, fails the open.
TEST(ArchiveOpen, VerifiesEveryLocalHeader) {
    const test::Members members = {
        {"config.toml", "product = 'x'"}, {"payload/a.txt", "a"}, {"theme/index.html", "<p>"}, {"notes.txt", "n"}};
    for (std::size_t damaged = 0; damaged < members.size(); ++damaged) {
        for (const bool signature : {true, false}) {
            TempFolder dir;
            std::string zip = zip_of(dir, members);
            std::size_t at = zip.find("PK\3\4");
            for (std::size_t k = 0; k < damaged; ++k) at = zip.find("PK\3\4", at + 4);
            ASSERT_NE(at, std::string::npos);
            if (signature) {
                zip[at + 3] = '\7';
            } else {
                // A name length that puts the member's data past the archive's end.
                test::put_le(zip, at + 26, 0xFFFF, 2);
            }
            const auto archive = Archive::open(container(dir, "a.exe", zip));
            ASSERT_FALSE(archive) << members[damaged].name << (signature ? ": signature" : ": name length");
            EXPECT_EQ(archive.error().kind, ErrorKind::invalid_data) << archive.error().display();
        }
    }
}

#ifdef _WIN32
// A part of a member name that names a drive ("C:evil.txt" is the file
// evil.txt in drive C's current folder) would leave the install folder.
TEST(ArchiveOpen, RefusesAMemberNameWithADriveInIt) {
    for (const std::string name : {"payload/C:evil.txt", "payload/sub/C:x", "payload/c:\\evil.txt"}) {
        TempFolder dir;
        const auto where = fs::current_path();
        fs::current_path(dir.path());
        auto archive = Archive::open(container(dir, "a.exe", zip_of(dir, {{name, "data"}})));
        ASSERT_TRUE(archive && *archive) << name;
        const auto result = (*archive)->extract_payload(dir / "t", [](auto, auto, auto) { return IoResult<void>{}; });
        fs::current_path(where);
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.error().kind, ErrorKind::invalid_data);
        EXPECT_EQ(result.error().text, "unsafe path: " + name);
        EXPECT_FALSE(fs::exists(dir / "t")) << name;
        for (const char* left : {"evil.txt", "x", "sub"}) EXPECT_FALSE(fs::exists(dir / left)) << name << ": " << left;
    }
}
#endif

}  // namespace
}  // namespace veln
