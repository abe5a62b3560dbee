/*
 * Checks the system-folder lookups. known_folder must give the real folders as UTF-8 text, or a
 * fixed message whose error code is written as eight lowercase hex digits. The Windows and system
 * folders are checked against each other, and the temporary folder for its trailing backslash.
 */
#include "base/system_folders.hpp"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <filesystem>

#include "base/utf.hpp"

namespace veln {
namespace {

TEST(KnownFolder, FindsTheRealFolders) {
    const auto local = known_folder(FOLDERID_LocalAppData);
    ASSERT_TRUE(local) << local.error();
    EXPECT_TRUE(local->ends_with("\\AppData\\Local")) << *local;
    const auto programs = known_folder(FOLDERID_ProgramFiles);
    ASSERT_TRUE(programs) << programs.error();
    // The exact text expects Program Files on drive C.
    EXPECT_EQ(*programs, "C:\\Program Files");
}

TEST(KnownFolder, MessageShowsTheResultAsEightHexDigits) {
    // Negative values print as their unsigned bits, and small ones are zero-padded: 0x2a becomes
    // 0x0000002a.
    EXPECT_EQ(known_folder_message(static_cast<std::int32_t>(0x80070002u)),
              "Setup could not find a system folder (error 0x80070002).");
    EXPECT_EQ(known_folder_message(static_cast<std::int32_t>(0x8000ffffu)),
              "Setup could not find a system folder (error 0x8000ffff).");
    EXPECT_EQ(known_folder_message(0x2a), "Setup could not find a system folder (error 0x0000002a).");
}

TEST(KnownFolder, AFolderWineLacksGivesTheMessage) {
    // Wine 8 has no per-user program files folder.
    const auto missing = known_folder(FOLDERID_UserProgramFiles);
    if (missing) GTEST_SKIP() << "this system has " << *missing;
    EXPECT_TRUE(missing.error().starts_with("Setup could not find a system folder (error 0x")) << missing.error();
    // The length is compared with a template holding eight digits, since any code gives a message
    // of that same length.
    EXPECT_EQ(missing.error().size(), std::string("Setup could not find a system folder (error 0x12345678).").size());
}

TEST(SystemFolder, IsSystem32OfTheWindowsFolder) {
    const auto windows = windows_folder();
    ASSERT_TRUE(windows) << windows.error().display();
    const auto system = system_folder();
    ASSERT_TRUE(system) << system.error().display();
    // The system folder must be the Windows folder with "\\system32" appended, compared as exact
    // text.
    EXPECT_EQ(path_text(*system), path_text(*windows) + "\\system32");
    EXPECT_TRUE(std::filesystem::is_directory(system->native()));
}

TEST(TempFolder, IsAFolderWithItsTrailingBackslash) {
    const auto temp = temp_folder();
    ASSERT_TRUE(temp) << temp.error().display();
    EXPECT_TRUE(temp->native().ends_with(L'\\')) << path_text(*temp);
    EXPECT_TRUE(std::filesystem::is_directory(temp->native())) << path_text(*temp);
}

}  // namespace
}  // namespace veln
