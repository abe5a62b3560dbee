/*
 * Tests the marks kept in an install folder. install_mark_text writes an uninstall entry's values
 * as text headed by the product name. parse_kept_entry reads that text back only when it is whole
 * and names the same product, compared as Windows compares names. The write functions put marks
 * into a folder, holds_own_mark and holds_own_run_mark say whose mark is there, and kept_entry
 * reads back the kept entry.
 */
#include "install/run_marks.hpp"

#include <windows.h>
#include <gtest/gtest.h>

#include "install/install_folder.hpp"
#include "testing/files.hpp"

namespace veln {
namespace {

namespace fs = std::filesystem;

// Every byte of every value comes back, whatever its type, and with it
// whether there was an entry at all.
TEST(RunMarks, AnInstallsMarkKeepsTheEntryByteForByte) {
    // Three cases: no entry at all, an entry with no values, and values with embedded zeros, an
    // empty name and an unpaired surrogate.
    const KeyValues entries[] = {
        {},
        {true, {}},
        {true,
         {{L"DisplayVersion", REG_SZ,
           std::string("1\0.\0"
                       "0\0\0\0",
                       8)},
          {L"NoModify", REG_DWORD, std::string("\1\0\0\0", 4)},
          {L"", REG_BINARY, std::string("\0\xff\n", 3)},
          {L"Caf\u00e9 \xd800 x", REG_EXPAND_SZ, {}}}},
    };
    for (const auto& entry : entries) {
        const auto text = install_mark_text("Tool", entry);
        ASSERT_TRUE(text) << text.error().display();
        EXPECT_TRUE(text->starts_with("product Tool\n")) << *text;
        const auto kept = parse_kept_entry(*text, "Tool");
        ASSERT_TRUE(kept) << *text;
        EXPECT_TRUE(*kept == entry) << *text;
        // Windows keeps one file of names that differ only in letter case.
        EXPECT_TRUE(parse_kept_entry(*text, "TOOL"));
        EXPECT_FALSE(parse_kept_entry(*text, "Other"));
    }
}

TEST(RunMarks, AMarkThatIsNotWholeKeepsNothing) {
    // Each text is cut short or has a malformed line, a type that is not a number or is over 32
    // bits, or a wrongly cased keyword.
    const char* texts[] = {
        "",
        "product Tool",
        "product Tool\n",
        "product Tool\nentry none",
        "product Tool\nentry none\nvalue 1 00 00\n",
        "product Tool\nentry\nvalue 1 4100 4\n",
        "product Tool\nentry\nvalue 1 41 00\n",
        "product Tool\nentry\nvalue x 4100 00\n",
        "product Tool\nentry\nvalue 4294967296 4100 00\n",
        "product Tool\nentry\nvalue 1 4100 0G\n",
        "product Tool\nentry\nvalue 1 4100\n",
        "product Tool\nentries\n",
        "Product Tool\nentry none\n",
    };
    for (const char* text : texts) EXPECT_FALSE(parse_kept_entry(text, "Tool")) << text;
    // 4294967295 still fits a 32-bit type, and empty data is allowed.
    EXPECT_TRUE(parse_kept_entry("product Tool\nentry\nvalue 4294967295 4100 \n", "Tool"));
}

TEST(RunMarks, EachMarkNamesItsProduct) {
    test::TempFolder folder;
    ASSERT_TRUE(write_uninstall_mark(folder.path(), "\xC2\xB5Scope"));
    EXPECT_EQ(test::read_file(folder / ".veln-uninstall-unfinished"), "product \xC2\xB5Scope\n");
    // Micro sign and Greek mu are one letter as Windows compares names.
    EXPECT_TRUE(holds_own_mark(folder.path(), uninstall_unfinished_mark, "\xCE\xBCSCOPE"));
    EXPECT_TRUE(holds_own_run_mark(folder.path(), "\xC2\xB5Scope"));
    // Another product's name, or the install mark asked for instead, finds nothing.
    EXPECT_FALSE(holds_own_mark(folder.path(), uninstall_unfinished_mark, "Scope"));
    EXPECT_FALSE(holds_own_mark(folder.path(), install_unfinished_mark, "\xC2\xB5Scope"));

    ASSERT_TRUE(write_install_mark(folder.path(), "Tool", KeyValues{}));
    EXPECT_TRUE(holds_own_run_mark(folder.path(), "Tool"));
    const auto kept = kept_entry(folder.path(), "Tool");
    ASSERT_TRUE(kept) << kept.error().display();
    ASSERT_TRUE(*kept);
    // An install mark of an absent entry keeps that absence, unlike having no mark at all.
    EXPECT_FALSE((*kept)->exists);

    const test::TempFolder empty;
    EXPECT_FALSE(holds_own_run_mark(empty.path(), "Tool"));
    const auto none = kept_entry(empty.path(), "Tool");
    ASSERT_TRUE(none);
    // No mark is not an error: the result succeeds but holds no entry.
    EXPECT_FALSE(*none);
}

}  // namespace
}  // namespace veln
