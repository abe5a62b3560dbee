/*
 * Tests the reader for a ZIP archive appended to an installer executable. Archive::open finds the
 * archive, counts the payload/ members and the uninstaller, and extracts payload members into a
 * folder while reporting progress through a callback. Each test builds an archive with zip_of and
 * wraps it with container, sometimes patching bytes to change a compression method or corrupt
 * data, then opens and extracts it. The tests check that unsafe member names are refused before
 * anything is written, that callback and member errors stop extraction, and how ZIP errors map to
 * IoError kinds and texts. ForeignArchiveTest reads fixture archives from a folder named by an
 * environment variable and skips when that folder is absent.
 */
#include "archive/archive.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "base/unicode.hpp"
#include "base/utf.hpp"
#include "testing/archives.hpp"

namespace veln {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempFolder;
using test::write_file;

using test::container;
using test::zip_of;
// An executable image with no archive trailer, so Archive::open finds nothing to read in it.
const std::string& fake_stub = test::fake_image;

// Sets the compression method of a member in its central directory entry.
void set_method(std::string& zip, const std::string& name, std::uint16_t method) {
    // Scans for every central directory signature and resumes 4 bytes past each match so the same
    // entry is not found again. The name length is the 16-bit little-endian field at offset 28,
    // and the name starts at offset 46. For an entry at byte 100, the length is read from bytes
    // 128 and 129 and the name from byte 146.
    for (std::size_t at = zip.find("PK\1\2"); at != std::string::npos; at = zip.find("PK\1\2", at + 4)) {
        const auto length = std::size_t{static_cast<std::uint8_t>(zip[at + 28])} |
                            std::size_t{static_cast<std::uint8_t>(zip[at + 29])} << 8;
        // Only the first entry with this name is patched, and only its central directory copy at
        // offset 10; the local header keeps its method.
        if (zip.compare(at + 46, length, name) == 0) return test::put_le(zip, at + 10, method, 2);
    }
    // Reached only when no entry name matches. FAIL() records a fatal failure and returns from
    // this void function.
    FAIL() << name << " not in the archive";
}

using test::folder_tree;
using test::open;

// The arguments of one progress callback: the member path relative to payload/, the running file
// count, and the third number the callback passes.
struct Call {
    std::string rel;
    std::uint64_t done, bytes;
    // Defaulted equality lets EXPECT_EQ compare whole vectors of calls.
    bool operator==(const Call&) const = default;
};

class ArchiveTest : public ::testing::Test {
protected:
    // Records every callback and always returns success, so the callback never stops the
    // extraction itself.
    IoResult<void> extract_all(Archive& archive, const fs::path& dest) {
        return archive.extract_payload(dest, [&](std::string_view rel, std::uint64_t done, std::uint64_t bytes) {
            calls.push_back({std::string(rel), done, bytes});
            return IoResult<void>{};
        });
    }
    TempFolder dir;
    // Grows across every extract_all call in a test unless the test clears it.
    std::vector<Call> calls;
};

// For a plain executable, the outer result succeeds and the inner value is empty. Only an I/O
// failure, such as a missing file, makes the outer result fail.
TEST_F(ArchiveTest, NoTrailerGivesNone) {
    write_file(dir / "plain.exe", fake_stub);
    auto archive = Archive::open(dir / "plain.exe");
    ASSERT_TRUE(archive);
    EXPECT_FALSE(*archive);
    // The file was closed again: it can be removed (Windows refuses an open file).
    EXPECT_TRUE(fs::remove(dir / "plain.exe"));

    const auto missing = Archive::open(dir / "missing.exe");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::not_found);
}

// Of the nine members, only payload/f counts. "payloads/x", "Payload/x" and "payload" miss the
// exact, case-sensitive prefix, and the three names ending in a slash or backslash hold no file.
TEST_F(ArchiveTest, CountsOnlyPayloadFiles) {
    auto archive = open(container(dir, "a.exe",
                                  zip_of(dir, {
                                                  {"payload/", ""},
                                                  {"payload/sub/", ""},
                                                  {"payload/sub\\", ""},
                                                  {"payloads/x", "1"},
                                                  {"Payload/x", "22"},
                                                  {"payload", "333"},
                                                  {"uninstaller.exe", "first"},
                                                  {"payload/f", "4444"},
                                                  {"uninstaller.exe", "second!"},
                                              })));
    EXPECT_EQ(archive.payload_files(), 1u);
    EXPECT_EQ(archive.payload_bytes(), 4u);
    // Two members are named uninstaller.exe. Size 7 is the length of "second!", so the later entry
    // wins.
    EXPECT_EQ(archive.uninstaller_size(), 7u) << "the later of two";
    EXPECT_FALSE(archive.has_theme());

    // Only f is written, and the callback runs once with 1 file done and 4 bytes.
    ASSERT_TRUE(extract_all(archive, dir / "t"));
    EXPECT_EQ(folder_tree(dir / "t"), (std::map<std::string, std::string>{{"f", "4444"}}));
    EXPECT_EQ(calls, (std::vector<Call>{{"f", 1, 4}}));
}

// With no payload members, extraction succeeds without creating the destination folder and without
// calling the callback.
TEST_F(ArchiveTest, EmptyPayloadExtractsNothing) {
    auto archive = open(container(dir, "a.exe", zip_of(dir, {{"config.toml", "x"}})));
    EXPECT_EQ(archive.payload_files(), 0u);
    ASSERT_TRUE(extract_all(archive, dir / "t"));
    EXPECT_FALSE(fs::exists(dir / "t"));
    EXPECT_TRUE(calls.empty());
}

// Dot segments are resolved inside payload/. A name that climbs to payload/ itself or above, or
// that holds a NUL, is refused with invalid_data and a message naming it. For example,
// "payload/a/../../../x" goes from a up to payload/ and then above it.
TEST_F(ArchiveTest, ResolvesDotsAndRefusesUnsafeNames) {
    const struct {
        std::string name;
        std::string error;  // empty: extracted
        std::map<std::string, std::string> files;
    } cases[] = {
        {"payload/a/../b.txt", "", {{"b.txt", "data"}}},
        {"payload/./a//b.txt", "", {{"a/b.txt", "data"}}},
        {"payload\\w\\x.txt", "", {}},  // not "payload/": no payload file
        {"payload/../b.txt", "unsafe path: payload/../b.txt", {}},
        {"payload/../../b.txt", "unsafe path: payload/../../b.txt", {}},
        {"payload/a/../../../x", "unsafe path: payload/a/../../../x", {}},
        // The name is shown with its controls escaped.
        {std::string("payload/a\0b", 11), "unsafe path: payload/a\\0b", {}},
    };
    // A fresh folder per case keeps the files of one case out of the next one's folder_tree.
    for (const auto& c : cases) {
        TempFolder here;
        auto archive = open(container(here, "a.exe", zip_of(here, {{c.name, "data"}})));
        const auto result = archive.extract_payload(here / "t", [](auto, auto, auto) { return IoResult<void>{}; });
        if (c.error.empty()) {
            EXPECT_TRUE(result) << c.name;
        } else {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error().kind, ErrorKind::invalid_data);
            EXPECT_EQ(result.error().text, c.error);
        }
        // Also checked for refused names, which must leave nothing written under t.
        EXPECT_EQ(folder_tree(here / "t"), c.files) << c.name;
    }
}

// Decided on the name alone, so that no refused name ever reaches the file
// system (under Wine, COM1 is the machine's serial port).
TEST(PayloadPath, RefusesDevicesStreamsAndNamesWindowsWouldChange) {
    // Joins the components from payload_path with slashes, or gives "(unsafe)" when it returns no
    // value. "payload/a/../b.txt" yields the single component "b.txt", and names outside payload/,
    // such as "theme/x", are refused.
    const auto render = [](std::string_view name) -> std::string {
        const auto path = payload_path(name);
        if (!path) return "(unsafe)";
        std::string out;
        for (const auto part : *path) out += (out.empty() ? "" : "/") + std::string(part);
        return out;
    };
    // A device name is matched on the part before its first dot, ignoring ASCII case and trailing
    // blanks. So "Nul.tar.gz" and "Con .txt" are refused, while "CONSOLE.txt", "COM10", "xNUL" and
    // "CONIN" pass. COM and LPT are refused only with exactly one character from the accepted set
    // after them, and a device anywhere in the path refuses the whole name.
    const struct {
        std::string name;
        std::string want;
    } cases[] = {
        {"payload/a/../b.txt", "b.txt"},
        {"payload/CONSOLE.txt", "CONSOLE.txt"},
        {"payload/NULL", "NULL"},
        {"payload/COM10", "COM10"},
        {"payload/LPT", "LPT"},
        {"payload/com1x.txt", "com1x.txt"},
        {"payload/xNUL", "xNUL"},
        {"payload/COM\xC2\xB2x", "COM\xC2\xB2x"},
        {"payload/COM\xC2\xB4", "COM\xC2\xB4"},  // an acute accent, not a digit
        {"payload/.hidden", ".hidden"},
        {"payload/a.b.c", "a.b.c"},
        {"payload/ x", " x"},
        // Devices, in any case, with an extension or trailing blanks and dots.
        {"payload/NUL", "(unsafe)"},
        {"payload/nul.txt", "(unsafe)"},
        {"payload/Nul.tar.gz", "(unsafe)"},
        {"payload/CON", "(unsafe)"},
        {"payload/prn.log", "(unsafe)"},
        {"payload/sub/AUX.dat", "(unsafe)"},
        {"payload/COM0", "(unsafe)"},
        {"payload/COM1", "(unsafe)"},
        {"payload/com9.log", "(unsafe)"},
        {"payload/LPT1", "(unsafe)"},
        {"payload/lpt0.x", "(unsafe)"},
        {"payload/COM\xC2\xB9", "(unsafe)"},
        {"payload/LPT\xC2\xB3.txt", "(unsafe)"},
        {"payload/Con .txt", "(unsafe)"},
        {"payload/CONIN$", "(unsafe)"},
        {"payload/conout$.txt", "(unsafe)"},
        {"payload/ConIn$ .log", "(unsafe)"},
        {"payload/CONOUT$", "(unsafe)"},
        {"payload/CONIN", "CONIN"},
        {"payload/CONOUT$x", "CONOUT$x"},
        {"payload/PRN/x", "(unsafe)"},
        {"payload/NUL/../a.txt", "(unsafe)"},
        // Streams, and drives.
        {"payload/app.exe:evil", "(unsafe)"},
        {"payload/readme.txt::$DATA", "(unsafe)"},
        {"payload/C:x", "(unsafe)"},
        // Names Windows would write without their trailing dots and blanks.
        {"payload/dir./x.txt", "(unsafe)"},
        {"payload/x.txt.", "(unsafe)"},
        {"payload/x.txt ", "(unsafe)"},
        {"payload/.../x", "(unsafe)"},
        // The safe path's own refusals.
        {"payload/../x", "(unsafe)"},
        {std::string("payload/a\0b", 11), "(unsafe)"},
        {"theme/x", "(unsafe)"},
    };
    // Each case is checked on its own, with its name in the failure message.
    for (const auto& c : cases) EXPECT_EQ(render(c.name), c.want) << c.name;
}

// The hostile name sits between two acceptable members. No destination folder and no callback mean
// every name is checked before payload/first.txt is written. deep has 16000 "b/" components, far
// past any Windows path length.
TEST_F(ArchiveTest, RefusesEveryHostileNameBeforeWritingAnything) {
    const std::string deep = [] {
        std::string name = "payload/";
        for (int i = 0; i < 16000; ++i) name += "b/";
        return name + "f";
    }();
    const std::string names[] = {
        "payload/NUL",          "payload/sub/AUX.dat",           "payload/COM1",
        "payload/app.exe:evil", "payload/readme.txt::$DATA",     "payload/dir./x.txt",
        "payload/../b.txt",     std::string("payload/a\0b", 11), deep,
    };
    for (const auto& name : names) {
        TempFolder here;
        auto archive = open(
            container(here, "a.exe", zip_of(here, {{"payload/first.txt", "1"}, {name, "x"}, {"payload/last", "2"}})));
        calls.clear();
        const auto result = extract_all(archive, here / "t");
        // Streams the size rather than the name, because deep is over 32000 characters long.
        ASSERT_FALSE(result) << name.size();
        EXPECT_EQ(result.error().kind, ErrorKind::invalid_data);
        // escape_controls gives the message form of the name, with the NUL shown escaped, as in
        // the earlier cases.
        EXPECT_EQ(result.error().text, "unsafe path: " + escape_controls(name));
        EXPECT_FALSE(fs::exists(here / "t")) << result.error().text.substr(0, 80);
        EXPECT_TRUE(calls.empty());
    }
}

// The limits are counted in UTF-16 units of the whole destination path: 259 for a file and 247 for
// a folder. One unit goes to the separator after dest. If dest were 40 units long, a file name
// could take 218 units and a folder name 206.
TEST_F(ArchiveTest, RefusesPathsLongerThanWindowsCreates) {
    const fs::path dest = dir / "t";
    const std::size_t base = utf16_length(path_text(dest));
    const std::size_t file = 259 - base - 1;    // the longest file name there
    const std::size_t folder = 247 - base - 1;  // the longest folder name there
    // é is one UTF-16 unit in two bytes; components stay below the 255 bytes of Linux.
    const auto accents = [](std::size_t count) {
        std::string out;
        for (std::size_t i = 0; i < count; ++i) out += "\xC3\xA9";
        return out;
    };
    // The folder part is 100 + 1 + (folder - 101) units, exactly the folder limit. A file name of
    // rest units then brings the total to folder + 1 + rest, which is the file limit.
    const std::string accented = "payload/" + accents(100) + "/" + accents(folder - 101) + "/";
    const std::size_t rest = file - folder - 1;
    const struct {
        std::string name;
        bool fits;
    } cases[] = {
        {"payload/" + std::string(file, 'n'), true},
        {"payload/" + std::string(file + 1, 'n'), false},
        {accented + std::string(rest, 'n'), true},
        {accented + std::string(rest + 1, 'n'), false},
        {"payload/" + std::string(folder, 'd') + "/f", true},
        {"payload/" + std::string(folder + 1, 'd') + "/f", false},
    };
    for (const auto& c : cases) {
        TempFolder here;
        auto archive = open(container(here, "a.exe", zip_of(here, {{c.name, "x"}})));
        const auto result = archive.extract_payload(dest, [](auto, auto, auto) { return IoResult<void>{}; });
        // Streams the size, because the names are hundreds of characters long.
        EXPECT_EQ(result.has_value(), c.fits) << c.name.size();
        if (!result) {
            EXPECT_EQ(result.error().text, "unsafe path: " + c.name);
        }
        // The error_code overload does not throw when dest was never created. Clearing dest
        // matters because all cases share it.
        std::error_code ignored;
        fs::remove_all(dest, ignored);
    }
}

// The message repeats the caller's casing ("nul.cmd", not the stored "NUL.cmd"), so the requested
// name is refused before any lookup. The hook folder is never created.
TEST_F(ArchiveTest, PayloadFileLookupRefusesDevicesAndStreams) {
    auto archive = open(container(dir, "a.exe", zip_of(dir, {{"payload/tools/NUL.cmd", "x"}, {"payload/ok:x", "y"}})));
    for (const auto& [rel, named] :
         {std::pair{"tools\\nul.cmd", "payload/tools/nul.cmd"}, std::pair{"tools\\COM1", "payload/tools/COM1"},
          std::pair{"ok:x", "payload/ok:x"}}) {
        const auto result = archive.extract_payload_file(rel, dir / "hook" / "x");
        ASSERT_FALSE(result) << rel;
        EXPECT_EQ(result.error().text, std::string("unsafe path: ") + named);
    }
    EXPECT_FALSE(fs::exists(dir / "hook"));
}

// "payload/a/.." reduces to the destination itself. It is not refused as unsafe; instead, writing
// a file where the folder exists fails with an OS error code.
TEST_F(ArchiveTest, NameThatReducesToTheFolderItselfFailsToBeCreated) {
    auto archive = open(container(dir, "a.exe", zip_of(dir, {{"payload/a/..", "data"}})));
    fs::create_directories(dir / "t");
    const auto result = extract_all(archive, dir / "t");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().os_code.has_value()) << result.error().display();
}

// Member 4 gets an unsupported method, so opening it would fail with a different error. The
// interrupted error, with three files and three calls, shows the callback's error ends extraction
// after member 3.
TEST_F(ArchiveTest, CallbackErrorStopsBeforeTheNextMemberIsOpened) {
    std::string zip =
        zip_of(dir, {{"payload/1", "a"}, {"payload/2", "bb"}, {"payload/3", "ccc"}, {"payload/4", "dddd"}});
    set_method(zip, "payload/4", 99);  // opening it would fail differently
    auto archive = open(container(dir, "a.exe", zip));
    const auto result =
        archive.extract_payload(dir / "t", [&](std::string_view rel, auto done, auto) -> IoResult<void> {
            calls.push_back({std::string(rel), done, 0});
            // Cancels once the third file is done.
            if (done == 3) return io_fail(ErrorKind::interrupted, "extraction cancelled");
            return {};
        });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::interrupted);
    EXPECT_EQ(result.error().text, "extraction cancelled");
    EXPECT_EQ(folder_tree(dir / "t").size(), 3u);
    EXPECT_EQ(calls.size(), 3u);
}

// Members outside payload/ are read during extraction too. payload/1 comes first in the archive
// and is extracted, then the theme member's method 12 fails the whole run before payload/2.
TEST_F(ArchiveTest, AnyUnreadableMemberStopsTheExtraction) {
    std::string zip = zip_of(dir, {{"payload/1", "a"}, {"theme/x", "b"}, {"payload/2", "c"}});
    set_method(zip, "theme/x", 12);
    auto archive = open(container(dir, "a.exe", zip));
    const auto result = extract_all(archive, dir / "t");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::unsupported);
    EXPECT_EQ(result.error().text, "compression method not supported: 12");
    EXPECT_EQ(calls.size(), 1u);
}

// In lookup, backslashes and repeated slashes are normalised and ASCII letters compared without
// case, while other bytes must match exactly.
TEST_F(ArchiveTest, PayloadFileLookupIgnoresAsciiCaseOnly) {
    auto archive = open(container(dir, "a.exe",
                                  zip_of(dir, {
                                                  {"payload/tools/setup.cmd", "echo"},
                                                  {"payload/\xC3\xA9t\xC3\xA9.txt", "ete"},
                                              })));
    // The missing parent folder x is created by the extraction.
    ASSERT_TRUE(archive.extract_payload_file("TOOLS\\Setup.CMD", dir / "x/setup.cmd"));
    EXPECT_EQ(read_file(dir / "x/setup.cmd"), "echo");
    ASSERT_TRUE(archive.extract_payload_file("tools//setup.cmd", dir / "y.cmd"));

    // É (U+00C9) against é (U+00E9): not an ASCII letter, so no match.
    const auto missing = archive.extract_payload_file("\xC3\x89t\xC3\xA9.txt", dir / "z.txt");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::not_found);
    EXPECT_EQ(missing.error().text, "payload/\xC3\x89t\xC3\xA9.txt is not in this archive");

    // extract takes a full member name, so its message carries no payload/ prefix.
    const auto absent = archive.extract("webview2-setup.exe", dir / "w.exe");
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().text, "webview2-setup.exe is not in this archive");
}

// Backslashes become slashes, empty and "." components are dropped, and "payload/" is prefixed.
TEST(PayloadMemberName, JoinsTheComponentsWithSlashes) {
    const struct {
        std::string_view relative;
        std::string_view name;
    } cases[] = {
        {"tool.exe", "payload/tool.exe"},
        {"bin\\sub/x.exe", "payload/bin/sub/x.exe"},
        {"tools\\\\setup.cmd", "payload/tools/setup.cmd"},
        {"a\\.\\b", "payload/a/b"},
        {"sub folder\\Gr\xC3\xBC\xC3\x9F.txt", "payload/sub folder/Gr\xC3\xBC\xC3\x9F.txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(payload_member_name(c.relative), c.name) << c.relative;
}

TEST_F(ArchiveTest, DamagedThemeFileIsAnError) {
    std::string zip = zip_of(dir, {{"theme/index.html", std::string(4000, 'h')}});
    // 30 is the fixed local header size and 16 the length of "theme/index.html"; the arithmetic
    // takes the data to start right after the name, so byte 3 of the compressed data is flipped.
    zip[30 + 16 + 3] ^= 0x55;  // inside the compressed data
    auto archive = open(container(dir, "a.exe", zip));
    const auto file = archive.theme_file("index.html");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().kind, ErrorKind::invalid_data);
}

// zip_io_error maps each ZipError kind once. bad_password becomes invalid_input, method embeds its
// number in the text, and io keeps the inner error's kind and puts its text after "i/o error: ".
TEST(ZipErrors, ConvertOnce) {
    using Kind = zip::ZipError::Kind;
    const struct {
        zip::ZipError error;
        ErrorKind kind;
        const char* text;
    } cases[] = {
        {{Kind::invalid, "bad end record", {}, 0}, ErrorKind::invalid_data, "invalid Zip archive: bad end record"},
        {{Kind::unsupported, "encrypted", {}, 0}, ErrorKind::unsupported, "unsupported Zip archive: encrypted"},
        {{Kind::not_found, "", {}, 0}, ErrorKind::not_found, "specified file not found in archive"},
        {{Kind::bad_password, "", {}, 0}, ErrorKind::invalid_input, "provided password is incorrect"},
        {{Kind::method, "", {}, 14}, ErrorKind::unsupported, "compression method not supported: 14"},
        {{Kind::io, "", IoError::make(ErrorKind::interrupted, "gone"), 0}, ErrorKind::interrupted, "i/o error: gone"},
    };
    for (const auto& c : cases) {
        const IoError io = zip_io_error(c.error);
        EXPECT_EQ(io.kind, c.kind) << c.text;
        EXPECT_EQ(io.display(), c.text);
    }
}

// Archives from independent writers, wrapped in a container.
class ForeignArchiveTest : public ArchiveTest {
protected:
    // Skips unless the variable names a folder that holds a "done" file. GTEST_SKIP in SetUp also
    // skips the test body.
    void SetUp() override {
        const char* folder = std::getenv("VELN_ZIP_FIXTURES");
        if (!folder || !fs::exists(fs::path(folder) / "done")) GTEST_SKIP() << "run through ctest for the ZIP fixtures";
        fixtures = folder;
    }
    fs::path fixtures;
};

// Each fixture holds hello.txt and big.bin, compared with the sources under src. The outer result
// is the read and the inner value is the member's presence.
TEST_F(ForeignArchiveTest, ReadsDescriptorsAndZip64) {
    for (const char* name : {"py_stream.zip", "py_zip64.zip", "iz_descriptors.zip", "iz_zip64.zip", "py_comment.zip"}) {
        auto archive = open(container(dir, name, read_file(fixtures / name)));
        const auto hello = archive.read_member("hello.txt", theme_file_size_limit);
        ASSERT_TRUE(hello) << name << ": " << hello.error().display();
        ASSERT_TRUE(*hello) << name;
        EXPECT_EQ(std::string((*hello)->begin(), (*hello)->end()), read_file(fixtures / "src/hello.txt")) << name;
        const auto big = archive.read_member("big.bin", theme_file_size_limit);
        ASSERT_TRUE(big && *big) << name;
        EXPECT_EQ(std::string((*big)->begin(), (*big)->end()), read_file(fixtures / "src/big.bin")) << name;
    }
}

// Overlapping members make Archive::open itself fail, before any member is read.
TEST_F(ForeignArchiveTest, RefusesOverlappingMembersWhenOpened) {
    for (const char* name : {"shared_header.zip", "overlap_next.zip", "overlap_directory.zip", "many.zip"}) {
        const auto archive = Archive::open(container(dir, name, read_file(fixtures / name)));
        ASSERT_FALSE(archive) << name;
        EXPECT_EQ(archive.error().kind, ErrorKind::invalid_data);
        EXPECT_EQ(archive.error().text, "invalid Zip archive: members overlap each other or the central directory");
    }
}

// Directory order differs from data order here. Each member's content is its own name repeated 50
// times.
TEST_F(ForeignArchiveTest, OpensMembersListedOutOfDataOrder) {
    auto archive = open(container(dir, "o.exe", read_file(fixtures / "out_of_order.zip")));
    for (const std::string name : {"payload/a", "payload/b", "payload/c"}) {
        const auto member = archive.read_member(name, theme_file_size_limit);
        ASSERT_TRUE(member && *member) << name;
        std::string expected;
        for (int i = 0; i < 50; ++i) expected += name;
        EXPECT_EQ(std::string((*member)->begin(), (*member)->end()), expected);
    }
}

// Three payload files yield 2^62 bytes, and the uninstaller size is also 2^62. Adding both plus 64
// MiB must still exceed either one alone, so the sums cannot wrap past 2^64.
TEST_F(ForeignArchiveTest, SizeCountsStopShortOfWrapping) {
    auto archive = open(container(dir, "huge.exe", read_file(fixtures / "huge_sizes.zip")));
    EXPECT_EQ(archive.payload_files(), 3u);
    EXPECT_EQ(archive.payload_bytes(), 1ull << 62);
    EXPECT_EQ(archive.uninstaller_size(), 1ull << 62);
    // The free-space need and the installed size are sums of these.
    EXPECT_GT(archive.payload_bytes() + archive.uninstaller_size() + (64ull << 20), archive.payload_bytes());
}

// An encrypted member outside payload/ still fails the extraction, with unsupported.
TEST_F(ForeignArchiveTest, EncryptedMemberOutsideThePayloadStopsTheExtraction) {
    auto archive = open(container(dir, "e.exe", read_file(fixtures / "encrypted.zip")));
    const auto result = extract_all(archive, dir / "t");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::unsupported);
}

}  // namespace
}  // namespace veln
