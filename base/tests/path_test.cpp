/*
 * Checks that Path gives the same text, queries, filename, parent, joins and equality as
 * std::filesystem::path over one table of inputs, taken alone and in every ordered pair. The
 * share-style inputs join that comparison only outside Windows. In the Windows build a separate
 * test pins their answers as root names with explicit tables. Every input is ASCII and widened one
 * byte per element by native, so the same literals serve both string types. Two small tests cover
 * joining a path onto itself and taking over an std::filesystem::path.
 */
#include "base/path.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace veln {
namespace {

namespace fs = std::filesystem;

// Every input is compared with std::filesystem::path, alone and in every pair;
// the Windows rules (both separators, drives) only show in the Windows build.
// Paths that begin with a share, below, answer as std::filesystem::path does
// except in the Windows build, where a share is a root name.
constexpr std::string_view share_inputs[] = {
    "//a/b",
    "\\\\server",
    "\\\\server\\",
    "\\\\server\\share",
    "\\\\server\\share\\a",
    "//server/share/a/",
    "\\/server\\share",
    "\\\\?\\C:\\a",
};

#ifdef _WIN32
// True in the Windows build, where the share inputs are checked by ReadsAShareAsARootName instead
// of by comparison.
constexpr bool shares_differ = true;
#else
constexpr bool shares_differ = false;
#endif

// Outside Windows, backslashes and colons are ordinary characters, so the same table tests both
// rule sets against the standard path.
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
    "C:\\Program Files\\Veln\\",
    "C:\\users\\me\\Temp\\veln.old",
};

// This copies each char into the element type and is correct only for ASCII, which every literal
// here is.
Path::string_type native(std::string_view ascii) { return Path::string_type(ascii.begin(), ascii.end()); }

// The inputs compared with std::filesystem::path.
std::vector<std::string_view> compared() {
    std::vector<std::string_view> all(std::begin(inputs), std::end(inputs));
    // Outside Windows this gives the 45 inputs plus the 8 shares, 53 in all, so the pair test runs
    // 53 × 53 = 2809 pairs.
    if (!shares_differ) all.insert(all.end(), std::begin(share_inputs), std::end(share_inputs));
    return all;
}

TEST(Path, AnswersAsStdFilesystemPath) {
    for (const std::string_view input : compared()) {
        SCOPED_TRACE(input);
        const Path path(native(input));
        const fs::path want(native(input));
        // The text is kept as given, so for example "a//b" keeps both separators, just as the
        // standard path does.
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
    for (const std::string_view left : compared()) {
        for (const std::string_view right : compared()) {
            SCOPED_TRACE(std::string(left) + " with " + std::string(right));
            const Path a(native(left));
            const Path b(native(right));
            const fs::path want_a(native(left));
            const fs::path want_b(native(right));
            EXPECT_EQ((a / b).native(), (want_a / want_b).native());
            Path joined = a;
            joined /= b;
            // want_a is copied first because /= changes its left side in place.
            EXPECT_EQ(joined.native(), (fs::path(want_a) /= want_b).native());
            EXPECT_EQ(a == b, want_a == want_b);
        }
    }
}

// Windows reads a share as a root with no parent, as a drive: an install
// folder there is refused, and the free space is asked of the share's root.
TEST(Path, ReadsAShareAsARootName) {
    if (!shares_differ) GTEST_SKIP() << "shares are root names in the Windows build only";
    // Each row gives whether the path has a root directory and a relative part, with its expected
    // filename and parent.
    const struct {
        std::string_view path;
        bool root_directory;
        bool relative_path;
        std::string_view filename;
        std::string_view parent;
    } cases[] = {
        {"\\\\server\\share", false, false, "", "\\\\server\\share"},
        {"\\/server\\share", false, false, "", "\\/server\\share"},
        {"//a/b", false, false, "", "//a/b"},
        {"\\\\server", false, false, "", "\\\\server"},
        {"\\\\server\\", false, false, "", "\\\\server\\"},
        {"\\\\server\\share\\", true, false, "", "\\\\server\\share\\"},
        {"\\\\server\\share\\a", true, true, "a", "\\\\server\\share\\"},
        {"\\\\server\\share\\a\\b.txt", true, true, "b.txt", "\\\\server\\share\\a"},
        {"//server/share/a/", true, true, "", "//server/share/a"},
        {"\\\\?\\C:\\a", true, true, "a", "\\\\?\\C:\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Path path(native(c.path));
        // Every share counts as a root name and as absolute, even "\\\\server" or "//a/b" with no
        // root directory after it.
        EXPECT_TRUE(path.has_root_name());
        EXPECT_TRUE(path.is_absolute());
        EXPECT_EQ(path.has_root_directory(), c.root_directory);
        EXPECT_EQ(path.has_relative_path(), c.relative_path);
        EXPECT_EQ(path.filename().native(), native(c.filename));
        // A bare share is its own parent, so climbing stops there: "\\\\server\\share\\a\\b.txt"
        // goes to "\\\\server\\share\\a", then "\\\\server\\share\\", which is its own parent.
        EXPECT_EQ(path.parent_path().native(), native(c.parent));
    }

    // A relative right side is appended with a backslash. A right side with a root directory keeps
    // the left share and replaces the rest. A different root name replaces everything.
    const struct {
        std::string_view left, right, joined;
    } joins[] = {
        {"\\\\server\\share", "a", "\\\\server\\share\\a"},
        {"\\\\server\\share\\", "a", "\\\\server\\share\\a"},
        {"\\\\server\\share\\a", "b", "\\\\server\\share\\a\\b"},
        {"\\\\server\\share\\a", "\\b", "\\\\server\\share\\b"},
        {"\\\\server\\share\\a", "C:b", "C:b"},
        {"C:\\a", "\\\\server\\share", "\\\\server\\share"},
        {"a", "//server/share/x", "//server/share/x"},
    };
    for (const auto& j : joins) EXPECT_EQ((Path(native(j.left)) / Path(native(j.right))).native(), native(j.joined));
    // Equality ignores a doubled separator, but it does not ignore whether a root directory is
    // present, nor the server's name.
    EXPECT_TRUE(Path(native("\\\\server\\share\\a")) == Path(native("\\\\server\\share\\\\a")));
    EXPECT_FALSE(Path(native("\\\\server\\share")) == Path(native("\\\\server\\share\\")));
    EXPECT_FALSE(Path(native("\\\\server\\share")) == Path(native("\\\\other\\share")));
}

TEST(Path, JoinsItself) {
    Path path(native("a\\b"));
    // Here the operand is the target itself, and the expected text comes from joining two separate
    // standard paths.
    path /= path;
    EXPECT_EQ(path.native(), (fs::path(native("a\\b")) / fs::path(native("a\\b"))).native());
}

TEST(Path, TakesOverAStdFilesystemPathsText) {
    const fs::path from(native("/a//b"));
    // The conversion keeps the standard path's text as it is, doubled separator included. The
    // comparison on the next line still finds it equal to "/a/b".
    const Path path = from;
    EXPECT_EQ(path.native(), from.native());
    EXPECT_TRUE(Path(native("/a/b")) == from);
}

}  // namespace
}  // namespace veln
