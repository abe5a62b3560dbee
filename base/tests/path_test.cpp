#include "base/path.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace veln {
namespace {

namespace fs = std::filesystem;

// Every input is compared with std::filesystem::path, alone and in every pair;
// the Windows rules (both separators, drives, "\\server" roots) only show in
// the Windows build.
constexpr std::string_view inputs[] = {
    "",
    "a",
    "a.txt",
    "prog.exe",
    ".",
    "..",
    ".x",
    "..x",
    "a.",
    "a/b",
    "a\\b",
    "a//b",
    "a/b/",
    "a\\b\\",
    "a/b//",
    "a/./b",
    "/",
    "\\",
    "//",
    "\\\\",
    "///",
    "///a",
    "/a",
    "\\a",
    "/a/",
    "//a/b",
    "C:",
    "c:",
    "C:a",
    "C:a\\b",
    "C:\\",
    "C:/",
    "C:\\\\",
    "C:\\a",
    "C:/a\\b",
    "C:\\\\a",
    "C:\\a\\",
    "C:\\a.d\\b.exe",
    "D:\\a",
    "1:a",
    "a:b\\",
    "C:..\\a",
    ":",
    "::",
    "\\\\server",
    "\\\\server\\",
    "\\\\server\\share",
    "\\\\server\\share\\a",
    "//server/share/a/",
    "\\/server\\share",
    "\\\\?\\C:\\a",
    "C:\\Program Files\\Veln\\",
    "C:\\users\\me\\Temp\\veln.old",
};

Path::string_type native(std::string_view ascii) { return Path::string_type(ascii.begin(), ascii.end()); }

TEST(Path, AnswersAsStdFilesystemPath) {
    for (const std::string_view input : inputs) {
        SCOPED_TRACE(input);
        const Path path(native(input));
        const fs::path want(native(input));
        EXPECT_EQ(path.native(), want.native());
        EXPECT_EQ(path.empty(), want.empty());
        EXPECT_EQ(path.has_root_name(), want.has_root_name());
        EXPECT_EQ(path.has_root_directory(), want.has_root_directory());
        EXPECT_EQ(path.has_relative_path(), want.has_relative_path());
        EXPECT_EQ(path.has_parent_path(), want.has_parent_path());
        EXPECT_EQ(path.has_extension(), want.has_extension());
        EXPECT_EQ(path.is_absolute(), want.is_absolute());
        EXPECT_EQ(path.filename().native(), want.filename().native());
        EXPECT_EQ(path.parent_path().native(), want.parent_path().native());
    }
}

TEST(Path, JoinsAndComparesAsStdFilesystemPath) {
    for (const std::string_view left : inputs) {
        for (const std::string_view right : inputs) {
            SCOPED_TRACE(std::string(left) + " with " + std::string(right));
            const Path a(native(left));
            const Path b(native(right));
            const fs::path want_a(native(left));
            const fs::path want_b(native(right));
            EXPECT_EQ((a / b).native(), (want_a / want_b).native());
            Path joined = a;
            joined /= b;
            EXPECT_EQ(joined.native(), (fs::path(want_a) /= want_b).native());
            EXPECT_EQ(a == b, want_a == want_b);
        }
    }
}

TEST(Path, JoinsItself) {
    Path path(native("a\\b"));
    path /= path;
    EXPECT_EQ(path.native(), (fs::path(native("a\\b")) / fs::path(native("a\\b"))).native());
}

TEST(Path, TakesOverAStdFilesystemPathsText) {
    const fs::path from(native("/a//b"));
    const Path path = from;
    EXPECT_EQ(path.native(), from.native());
    EXPECT_TRUE(Path(native("/a/b")) == from);
}

}  // namespace
}  // namespace veln
