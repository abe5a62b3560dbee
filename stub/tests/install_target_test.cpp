/*
 * Checks how the install folder and installed version are chosen, and how the default folder is
 * formed. choose_target uses the registered entry's folder, then a default-folder callback. For an
 * uninstall with no entry, it uses the folder the running program lies in, if that folder is an
 * unfinished one. A version counts only when the folder holds the main program and no unfinished
 * mark. default_target fills the configuration's target template from known folders, and its
 * lookup can be replaced by a fake.
 */
#include "install/install_target.hpp"

#include <windows.h>
#include <gtest/gtest.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstring>
#include <cwchar>
#include <map>

#include "base/utf.hpp"
#include "testing/files.hpp"

namespace veln {
namespace {

namespace fs = std::filesystem;

// The fixture sets up the product "Tool" with main program bin\tool.exe, and a callback that
// returns the Default folder.
class ChooseTargetTest : public ::testing::Test {
protected:
    test::TempFolder temp;
    const fs::path registered = temp / "Registered";
    const fs::path fallback = temp / "Default";
    Config config;
    // The callback sets this, so tests can check that the default was consulted only when no other
    // source applied.
    bool default_asked = false;
    // This program's path.
    fs::path self = temp / "Downloads" / "setup.exe";

    void SetUp() override {
        config.product = "Tool";
        config.main_exe = L"bin\\tool.exe";
    }
    // Runs choose_target with the fixture's self path and the recording callback.
    std::expected<InstallTarget, std::string> choose(bool uninstall, ExistingInstall existing) {
        return choose_target(config, uninstall, existing, self, [this]() -> std::expected<fs::path, std::string> {
            default_asked = true;
            return fallback;
        });
    }
};

// Install and uninstall both take the registered folder and its version once the program file
// exists.
TEST_F(ChooseTargetTest, RegisteredFolderWithItsProgramCountsAsInstalled) {
    test::write_file(registered / "bin" / "tool.exe", "x");
    for (const bool uninstall : {false, true}) {
        const auto chosen = choose(uninstall, {registered, "1.4.0"});
        ASSERT_TRUE(chosen) << chosen.error();
        EXPECT_EQ(chosen->target, registered);
        EXPECT_EQ(chosen->installed, "1.4.0");
    }
    EXPECT_FALSE(default_asked);
}

TEST_F(ChooseTargetTest, VersionCountsOnlyWhileTheProgramFileExists) {
    // Without the program file, the registered folder is still the target, but no version is
    // reported.
    const auto missing = choose(false, {registered, "1.4.0"});
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->target, registered);
    EXPECT_EQ(missing->installed, std::nullopt);

    // A folder of the program's name is no program.
    fs::create_directories(registered / "bin" / "tool.exe");
    const auto folder = choose(false, {registered, "1.4.0"});
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->installed, std::nullopt);

    const auto no_version = choose(false, {registered, std::nullopt});
    ASSERT_TRUE(no_version);
    EXPECT_EQ(no_version->installed, std::nullopt);
}

// A run ended in the middle of changing the folder left files of any
// version there: the next install must run whatever the entry says.
TEST_F(ChooseTargetTest, AnUnfinishedFolderHoldsNoVersion) {
    // Each mark is removed after its run, so the second mark is tested alone.
    test::write_file(registered / "bin" / "tool.exe", "x");
    for (const char* mark : {".veln-install-unfinished", ".veln-uninstall-unfinished"}) {
        SCOPED_TRACE(mark);
        test::write_file(registered / mark, "");
        const auto chosen = choose(false, {registered, "1.4.0"});
        ASSERT_TRUE(chosen);
        EXPECT_EQ(chosen->target, registered);
        EXPECT_EQ(chosen->installed, std::nullopt);
        fs::remove(registered / mark);
    }
}

// With no entry, the callback's folder is used.
TEST_F(ChooseTargetTest, WithoutARegisteredFolderTheDefaultIsUsed) {
    const auto empty = choose(false, {std::nullopt, std::nullopt});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->target, fallback);
    EXPECT_EQ(empty->installed, std::nullopt);

    // The program test applies to the default folder too.
    test::write_file(fallback / "bin" / "tool.exe", "x");
    // The version comes from the entry, yet it counts here only because the default folder holds
    // the program.
    const auto versioned = choose(false, {std::nullopt, "2.0"});
    ASSERT_TRUE(versioned);
    EXPECT_EQ(versioned->target, fallback);
    EXPECT_EQ(versioned->installed, "2.0");
}

TEST_F(ChooseTargetTest, UninstallNeedsARegisteredFolder) {
    // The product name's quotes go into the refusal message unchanged. The default folder is never
    // asked for, since an uninstall cannot use it.
    config.product = "Tool \"Pro\"";
    const auto chosen = choose(true, {std::nullopt, "1.0"});
    ASSERT_FALSE(chosen);
    EXPECT_EQ(chosen.error(), "Tool \"Pro\" is not installed.");
    EXPECT_FALSE(default_asked);
}

// No entry names what an uninstall ended after its entry had gone, or a
// first install ended before it wrote its entry, left: the uninstaller in
// that folder removes it. Anywhere else a copy of the uninstaller is no
// proof of an install folder.
TEST_F(ChooseTargetTest, WithoutAnEntryTheUninstallerRemovesTheUnfinishedFolderItLiesIn) {
    // In the cases that remove the folder, the running file is named "Uninstall <product>.exe" in
    // any letter case, and it sits beside a mark for this product. Missing the mark, a different
    // file name, or another product's mark gives the refusal instead.
    const fs::path folder = temp / "Programs" / "Tool";
    const struct {
        const char* name;
        fs::path self;
        std::map<std::string, std::string> files;
        bool removes;
    } cases[] = {
        {"an uninstall ended after its entry went",
         folder / "Uninstall Tool.exe",
         {{"Uninstall Tool.exe", "u"}, {".veln-uninstall-unfinished", "product Tool\n"}},
         true},
        {"a first install ended in its hook",
         folder / "Uninstall Tool.exe",
         {{"Uninstall Tool.exe", "u"},
          {"bin/tool.exe", "t"},
          {".veln-install-unfinished", "product Tool\nentry none\n"}},
         true},
        {"the name in another letter case",
         folder / "uninstall TOOL.exe",
         {{"uninstall TOOL.exe", "u"}, {".veln-uninstall-unfinished", "product TOOL\n"}},
         true},
        {"a finished install whose entry went",
         folder / "Uninstall Tool.exe",
         {{"Uninstall Tool.exe", "u"}, {"bin/tool.exe", "t"}},
         false},
        {"a copy of the uninstaller among the user's files",
         temp / "Desktop" / "Uninstall Tool.exe",
         {{"Uninstall Tool.exe", "u"}, {"notes.txt", "mine"}},
         false},
        {"another product's mark",
         folder / "Uninstall Tool.exe",
         {{"Uninstall Tool.exe", "u"}, {".veln-uninstall-unfinished", "product Other\n"}},
         false},
        {"an installer of the product beside the marks",
         folder / "setup.exe",
         {{"setup.exe", "s"}, {".veln-uninstall-unfinished", "product Tool\n"}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // Clears the folder the running file is placed in, so marks from an earlier case cannot
        // count.
        fs::remove_all(c.self.parent_path(), ignored);
        for (const auto& [name, bytes] : c.files) test::write_file(c.self.parent_path() / name, bytes);
        self = c.self;
        // An uninstall with no registry entry, so only the running program's own folder can give a
        // target.
        const auto chosen = choose(true, {std::nullopt, std::nullopt});
        if (!c.removes) {
            ASSERT_FALSE(chosen);
            EXPECT_EQ(chosen.error(), "Tool is not installed.");
            continue;
        }
        ASSERT_TRUE(chosen) << chosen.error();
        EXPECT_EQ(chosen->target, c.self.parent_path());
        EXPECT_EQ(chosen->installed, std::nullopt);
        // An install goes by the default folder whatever it was started from.
        const auto installing = choose(false, {std::nullopt, std::nullopt});
        ASSERT_TRUE(installing);
        EXPECT_EQ(installing->target, fallback);
    }
}

TEST_F(ChooseTargetTest, DefaultFolderMessageIsPassedOn) {
    // The callback's error text is returned word for word.
    const auto chosen = choose_target(config, false, {}, self, []() -> std::expected<fs::path, std::string> {
        return std::unexpected("Setup could not find a system folder (error 0x80070002).");
    });
    ASSERT_FALSE(chosen);
    EXPECT_EQ(chosen.error(), "Setup could not find a system folder (error 0x80070002).");
}

TEST_F(ChooseTargetTest, TrailingSeparatorsAreDroppedFromEitherSource) {
    // Separators are dropped from both sources, including a doubled one.
    for (const wchar_t* tail : {L"\\", L"/", L"\\\\"}) {
        const auto entry = choose(false, {fs::path(registered.native() + tail), std::nullopt});
        ASSERT_TRUE(entry) << entry.error();
        EXPECT_EQ(entry->target.native(), registered.native());
        // The parent check shows that no empty last part is left behind.
        EXPECT_EQ(entry->target.parent_path(), temp.path());
        const auto fallen = choose_target(config, false, {}, self, [&]() -> std::expected<fs::path, std::string> {
            return fs::path(fallback.native() + tail);
        });
        ASSERT_TRUE(fallen) << fallen.error();
        EXPECT_EQ(fallen->target.native(), fallback.native());
    }
    // A drive root keeps its separator.
    const auto root = choose(false, {fs::path(L"C:\\"), std::nullopt});
    ASSERT_TRUE(root);
    EXPECT_EQ(root->target.native(), L"C:\\");
}

// Uses the real current-user registry. The process id in the product name keeps the key apart from
// other runs. The entry is deleted before the assertions, so a failure leaves no key behind.
TEST_F(ChooseTargetTest, ReadsTheUninstallEntryOfTheRegistry) {
    config.product = "VelnTest Choose " + std::to_string(GetCurrentProcessId());
    config.scope = Scope::User;
    config.target = "{localappdata}\\Programs\\{product}";
    test::write_file(registered / "bin" / "tool.exe", "x");
    const std::string key = uninstall_key(config);
    ASSERT_TRUE(
        write_registry_value(Hive::current_user, key, "InstallLocation", {RegData::String{path_text(registered)}}));
    ASSERT_TRUE(write_registry_value(Hive::current_user, key, "DisplayVersion", {RegData::String{"3.1"}}));
    // Without a callback, the real default lookup is used.
    const auto chosen = choose_target(config, true);
    delete_uninstall_entry(config);
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ(chosen->target, registered);
    EXPECT_EQ(chosen->installed, "3.1");

    // Without the entry: the default folder, or the uninstall refusal.
    const auto fresh = choose_target(config, false);
    ASSERT_TRUE(fresh) << fresh.error();
    // Once the entry is gone, the install falls back to the configured local app data template.
    EXPECT_TRUE(path_text(fresh->target).ends_with("\\AppData\\Local\\Programs\\" + config.product))
        << path_text(fresh->target);
    EXPECT_FALSE(choose_target(config, true));
}

// Stands in for SHGetKnownFolderPath: program files fails with the result
// below (handing out memory as the real one may), the rest succeeds.
HRESULT fake_result = static_cast<HRESULT>(0x80070002u);

// Copies the text, with its terminator, into COM task memory.
PWSTR fake_copy(const wchar_t* text) {
    const std::size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
    auto* memory = static_cast<PWSTR>(CoTaskMemAlloc(bytes));
    std::memcpy(memory, text, bytes);
    return memory;
}

// The program files lookup returns fake_result, yet still hands out an empty string. Any other
// unknown id gives a null path and E_INVALIDARG.
HRESULT WINAPI fake_lookup(const GUID& id, DWORD, HANDLE, PWSTR* path) {
    if (IsEqualGUID(id, FOLDERID_ProgramFiles)) {
        *path = fake_copy(L"");
        return fake_result;
    }
    if (IsEqualGUID(id, FOLDERID_LocalAppData)) {
        *path = fake_copy(L"D:\\Users\\Ann\\AppData\\Local");
        return S_OK;
    }
    *path = nullptr;
    return E_INVALIDARG;
}

// Builds a configuration for the product "Tool" with the given scope and target template.
Config tool_config(Scope scope, std::string target) {
    Config config;
    config.product = "Tool";
    config.scope = scope;
    config.target = std::move(target);
    return config;
}

// Uses the real known folders. The machine case expects the program files folder to be C:\Program
// Files.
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

// The template names only local app data, yet the program files failure still makes the whole call
// fail.
TEST(DefaultTarget, FailsWhenEitherLookupFailsWhateverTheScope) {
    fake_result = static_cast<HRESULT>(0x80070002u);
    const auto user = default_target(tool_config(Scope::User, "{localappdata}\\{product}"), fake_lookup);
    ASSERT_FALSE(user);
    EXPECT_EQ(user.error(), "Setup could not find a system folder (error 0x80070002).");

    // The local app data lookup alone succeeds, so the failure above came from program files.
    const auto local = known_folder(FOLDERID_LocalAppData, fake_lookup);
    ASSERT_TRUE(local);
    EXPECT_EQ(*local, "D:\\Users\\Ann\\AppData\\Local");

    // With program files reported as found, the same template now forms the folder.
    fake_result = S_OK;
    const auto both = default_target(tool_config(Scope::User, "{localappdata}\\{product}"), fake_lookup);
    ASSERT_TRUE(both) << both.error();
    EXPECT_EQ(path_text(*both), "D:\\Users\\Ann\\AppData\\Local\\Tool");
}

TEST(DefaultTarget, PassesOnTheConfigurationsMessage) {
    fake_result = S_OK;
    // An unknown placeholder gives an error prefixed with "target: ".
    const auto bad = default_target(tool_config(Scope::User, "{nowhere}\\x"), fake_lookup);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("target: ")) << bad.error();
}

}  // namespace
}  // namespace veln
