/*
 * Tests for looking up Windows known folders and forming the default install target from a
 * configuration. known_folder is run against the real system and also against fake_lookup, which
 * is passed in place of SHGetKnownFolderPath so a chosen HRESULT can be returned. The global
 * fake_result holds the result the fake gives for program files, so tests that use the fake set it
 * first. default_target replaces {localappdata}, {programfiles} and {product} in the configured
 * target and passes failures on as message text.
 */
#include "registration/system_folders.hpp"

#include <gtest/gtest.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstring>
#include <cwchar>

#include "base/utf.hpp"

namespace veln {
namespace {

TEST(KnownFolder, FindsTheRealFolders) {
    const auto local = known_folder(FOLDERID_LocalAppData);
    ASSERT_TRUE(local) << local.error();
    // Only the suffix is checked, because the user's part of the path differs from machine to
    // machine.
    EXPECT_TRUE(local->ends_with("\\AppData\\Local")) << *local;
    const auto programs = known_folder(FOLDERID_ProgramFiles);
    ASSERT_TRUE(programs) << programs.error();
    EXPECT_EQ(*programs, "C:\\Program Files");
}

TEST(KnownFolder, MessageShowsTheResultAsEightHexDigits) {
    // The result is printed as eight lowercase hex digits with zeros in front, so 0x2a becomes
    // "0x0000002a".
    EXPECT_EQ(known_folder_message(static_cast<std::int32_t>(0x80070002u)),
              "Setup could not find a system folder (error 0x80070002).");
    EXPECT_EQ(known_folder_message(static_cast<std::int32_t>(0x8000ffffu)),
              "Setup could not find a system folder (error 0x8000ffff).");
    EXPECT_EQ(known_folder_message(0x2a), "Setup could not find a system folder (error 0x0000002a).");
}

TEST(KnownFolder, AFolderWineLacksGivesTheMessage) {
    // Wine 8 has no per-user program files folder.
    const auto missing = known_folder(FOLDERID_UserProgramFiles);
    // The test runs only where this folder is missing and is skipped elsewhere.
    if (missing) GTEST_SKIP() << "this system has " << *missing;
    EXPECT_TRUE(missing.error().starts_with("Setup could not find a system folder (error 0x")) << missing.error();
    // The exact code is not known here, so only the length is compared, with a sample that has
    // eight hex digits.
    EXPECT_EQ(missing.error().size(), std::string("Setup could not find a system folder (error 0x12345678).").size());
}

// Stands in for SHGetKnownFolderPath: program files fails with the result
// below (handing out memory as the real one may), the rest succeeds.
HRESULT fake_result = static_cast<HRESULT>(0x80070002u);

PWSTR fake_copy(const wchar_t* text) {
    // The copy includes the terminating null: L"" needs 2 bytes. CoTaskMemAlloc is used because
    // callers of SHGetKnownFolderPath free the result with CoTaskMemFree.
    const std::size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
    auto* memory = static_cast<PWSTR>(CoTaskMemAlloc(bytes));
    std::memcpy(memory, text, bytes);
    return memory;
}

// The signature matches SHGetKnownFolderPath, so it can be passed as the lookup.
HRESULT WINAPI fake_lookup(const GUID& id, DWORD, HANDLE, PWSTR* path) {
    if (IsEqualGUID(id, FOLDERID_ProgramFiles)) {
        *path = fake_copy(L"");
        // Memory is handed out even with a failing result, as the real lookup may do, so callers
        // must free it either way.
        return fake_result;
    }
    if (IsEqualGUID(id, FOLDERID_LocalAppData)) {
        *path = fake_copy(L"D:\\Users\\Ann\\AppData\\Local");
        return S_OK;
    }
    *path = nullptr;
    // Any folder other than the two above fails, with a null path.
    return E_INVALIDARG;
}

Config tool_config(Scope scope, std::string target) {
    Config config;
    config.product = "Tool";
    config.scope = scope;
    config.target = std::move(target);
    return config;
}

TEST(DefaultTarget, FormsTheFolderFromTheConfiguration) {
    const auto user = default_target(tool_config(Scope::User, "{localappdata}\\Programs\\{product}"));
    ASSERT_TRUE(user) << user.error();
    const auto local = known_folder(FOLDERID_LocalAppData);
    ASSERT_TRUE(local);
    EXPECT_EQ(path_text(*user), *local + "\\Programs\\Tool");

    const auto machine = default_target(tool_config(Scope::Machine, "{programfiles}\\{product}"));
    ASSERT_TRUE(machine) << machine.error();
    EXPECT_EQ(path_text(*machine), "C:\\Program Files\\Tool");
}

TEST(DefaultTarget, FailsWhenEitherLookupFailsWhateverTheScope) {
    fake_result = static_cast<HRESULT>(0x80070002u);
    // The template uses only {localappdata}, yet the program files failure is reported, which
    // shows both folders are looked up whatever the scope.
    const auto user = default_target(tool_config(Scope::User, "{localappdata}\\{product}"), fake_lookup);
    ASSERT_FALSE(user);
    EXPECT_EQ(user.error(), "Setup could not find a system folder (error 0x80070002).");

    const auto local = known_folder(FOLDERID_LocalAppData, fake_lookup);
    ASSERT_TRUE(local);
    EXPECT_EQ(*local, "D:\\Users\\Ann\\AppData\\Local");

    // With S_OK both lookups succeed, and the target comes from the fake's LocalAppData path.
    fake_result = S_OK;
    const auto both = default_target(tool_config(Scope::User, "{localappdata}\\{product}"), fake_lookup);
    ASSERT_TRUE(both) << both.error();
    EXPECT_EQ(path_text(*both), "D:\\Users\\Ann\\AppData\\Local\\Tool");
}

TEST(DefaultTarget, PassesOnTheConfigurationsMessage) {
    fake_result = S_OK;
    // An unknown placeholder fails while the configuration is expanded, and the message starts
    // with "target: ".
    const auto bad = default_target(tool_config(Scope::User, "{nowhere}\\x"), fake_lookup);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("target: ")) << bad.error();
}

}  // namespace
}  // namespace veln
