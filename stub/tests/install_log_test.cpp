/*
 * Checks log_line, which formats one stamped log line, and append_log, which adds such a line to
 * install.log in a folder. append_log stamps the line with the current time in seconds, makes
 * missing folders, keeps earlier content, and reports the operating system's error code when the
 * folder cannot be made.
 */
#include "install/install_log.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "testing/files.hpp"

namespace veln {
namespace {

// Seconds since the system clock's epoch, the same unit the log stamps use.
std::uint64_t now_seconds() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// In the third check the view is given its length of 29, so the embedded NUL is kept. NUL, CR and
// LF become backslash escapes, while the lone backslash before d stays unchanged.
TEST(LogLine, IsTimeMessageAndLineFeed) {
    EXPECT_EQ(log_line(1700000000, "silent: installed 1.2"), "[1700000000] silent: installed 1.2\n");
    // An empty message still gives the bracketed stamp, a space and the line feed.
    EXPECT_EQ(log_line(0, ""), "[0] \n");
    // Outside text in a message never breaks the line nor writes a raw control.
    EXPECT_EQ(log_line(1, std::string_view("unsafe path: payload/a\0b\r\nc\\d", 29)),
              "[1] unsafe path: payload/a\\0b\\r\\nc\\d\n");
}

TEST(AppendLog, CreatesTheFolderAndAppendsLinesInOrder) {
    test::TempFolder temp;
    // Several levels of folders that do not exist yet, which append_log must create.
    const auto folder = temp / "not\\yet\\there";
    const std::uint64_t before = now_seconds();
    // The non-ASCII UTF-8 bytes must come out unchanged, as the regex below expects the same
    // bytes.
    ASSERT_TRUE(append_log(folder, "silent: install failed: Gr\xC3\xBC\xC3\x9F"));
    ASSERT_TRUE(append_log(folder, "second"));
    const std::uint64_t after = now_seconds();

    const std::string text = test::read_file(folder / "install.log");
    // A whole-text match proves there are exactly two lines, in the order they were appended.
    const std::regex form(R"(\[(\d+)\] silent: install failed: Gr\xC3\xBC\xC3\x9F\n\[(\d+)\] second\n)");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(text, match, form)) << text;
    // Each stamp must fall between the clock readings taken before and after the calls.
    for (const std::size_t group : {1u, 2u}) {
        const std::uint64_t stamp = std::stoull(match[group].str());
        EXPECT_GE(stamp, before);
        EXPECT_LE(stamp, after);
    }
}

TEST(AppendLog, KeepsEarlierContent) {
    test::TempFolder temp;
    test::write_file(temp / "install.log", "earlier line\n");
    ASSERT_TRUE(append_log(temp.path(), "next"));
    const std::string text = test::read_file(temp / "install.log");
    EXPECT_TRUE(text.starts_with("earlier line\n[")) << text;
    EXPECT_TRUE(text.ends_with("] next\n")) << text;
}

TEST(AppendLog, FailsWhenTheFolderCannotBeMade) {
    test::TempFolder temp;
    // A plain file stands where a folder would have to be made, so creating file\sub must fail.
    test::write_file(temp / "file", "x");
    const auto appended = append_log(temp / "file\\sub", "lost");
    ASSERT_FALSE(appended);
    EXPECT_TRUE(appended.error().os_code.has_value());
}

}  // namespace
}  // namespace veln
