// Silent installs, updates and uninstalls of a packed product, run as a user
// would run them, with the registry and install.log of the test prefix.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>

#include "base/utf.hpp"
#include "installed.hpp"
#include "testing/processes.hpp"

namespace veln {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr wchar_t entry_key[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Sample App";

fs::path installers() { return std::getenv("VELN_INSTALLERS"); }

std::optional<std::wstring> entry_value(const wchar_t* name) {
    return test::registry_text(HKEY_CURRENT_USER, entry_key, name);
}
using test::last_log_line;
using test::run;
using test::tree;

// One product's whole life in one prefix, in order.
class SilentRuns : public ::testing::Test {
protected:
    static fs::path target() {
        wchar_t local[MAX_PATH] = {};
        GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH);
        return fs::path(local) / L"Programs" / L"Sample App";
    }
};

TEST_F(SilentRuns, InstallUpdateRefuseAndUninstall) {
    RegDeleteTreeW(HKEY_CURRENT_USER, entry_key);
    std::error_code ignored;
    fs::remove_all(target(), ignored);

    // A payload without its uninstaller fails after the copying: nothing is
    // installed, and the folder holds the log alone.
    ASSERT_EQ(run(installers() / "missing-uninstaller.exe", L"--silent"), 1u);
    EXPECT_EQ(last_log_line(target()),
              "silent: install failed: Sample App could not finish installing (uninstaller.exe is not in this "
              "archive). Close any programs that might be using these files, then try again.");
    EXPECT_TRUE(tree(target()).empty());
    EXPECT_EQ(entry_value(L"InstallLocation"), std::nullopt);

    // A fresh install into the default per-user folder.
    ASSERT_EQ(run(installers() / "hooks-1.0.0.exe", L"--silent"), 0u);
    EXPECT_EQ(entry_value(L"InstallLocation"), target().wstring());
    EXPECT_EQ(entry_value(L"DisplayVersion"), L"1.0.0");
    EXPECT_EQ(last_log_line(target()), "silent: installed 1.0.0");
    auto files = tree(target());
    EXPECT_EQ(files["docs/deep er/notes one.txt"], "one\r\n");
    EXPECT_EQ(files["version.txt"], "1.0.0\r\n");
    EXPECT_EQ(files["after-install.txt"], "after\r\n") << "the after-install hook ran in the new folder";
    EXPECT_TRUE(files.contains("Uninstall Sample App.exe"));
    // The before-install hook ran in the parent folder, from its payload copy.
    EXPECT_EQ(test::read_file(target().parent_path() / "before-install.txt"), "prepared\r\n");
    for (const auto& entry : fs::directory_iterator(target().parent_path()))
        EXPECT_FALSE(entry.path().filename().wstring().starts_with(L".veln-")) << entry.path();

    // An update, then the same version again, which changes nothing.
    ASSERT_EQ(run(installers() / "hooks-2.0.0.exe", L"--silent"), 0u);
    EXPECT_EQ(last_log_line(target()), "silent: installed 2.0.0");
    // The update replaced the folder whole; the log of earlier runs came along.
    const std::string log = test::read_file(target() / "install.log");
    EXPECT_NE(log.find("] silent: installed 1.0.0\n["), std::string::npos) << log;
    EXPECT_EQ(entry_value(L"DisplayVersion"), L"2.0.0");
    EXPECT_FALSE(fs::exists(target().wstring() + L".old"));
    const auto updated = tree(target());
    EXPECT_EQ(updated.at("version.txt"), "2.0.0\r\n");

    const struct {
        const char* installer;
        const char* version;
    } older_ones[] = {{"hooks-2.0.0.exe", "2.0.0"}, {"hooks-1.0.0.exe", "1.0.0"}};
    for (const auto& older : older_ones) {
        ASSERT_EQ(run(installers() / older.installer, L"--silent"), 0u) << older.installer;
        EXPECT_EQ(last_log_line(target()),
                  std::string("silent: 2.0.0 installed, ") + older.version + " is not newer, nothing to do");
        EXPECT_EQ(tree(target()), updated);
    }

    // A failing hook, before the copying or after the swap, leaves the
    // installed version as it was.
    for (const char* failing : {"failing-before-hook.exe", "failing-after-hook.exe"}) {
        ASSERT_EQ(run(installers() / failing, L"--silent"), 1u) << failing;
        EXPECT_TRUE(last_log_line(target()).starts_with("silent: install failed: ")) << last_log_line(target());
        EXPECT_EQ(tree(target()), updated) << failing;
        EXPECT_EQ(entry_value(L"DisplayVersion"), L"2.0.0");
        EXPECT_FALSE(fs::exists(target().wstring() + L".old"));
    }

    // The installed uninstaller, from the install folder: the folder is gone
    // as it ends; the uninstaller itself, moved aside, goes once it has ended.
    ASSERT_EQ(run(target() / L"Uninstall Sample App.exe", L"--uninstall --silent"), 0u);
    EXPECT_EQ(entry_value(L"InstallLocation"), std::nullopt);
    EXPECT_FALSE(fs::exists(target()));
    const auto work_folders = [] {
        std::vector<std::wstring> names;
        for (const auto& entry : fs::directory_iterator(target().parent_path()))
            if (entry.path().filename().wstring().starts_with(L".veln-")) names.push_back(entry.path().filename());
        return names;
    };
    test::wait_until([&] { return work_folders().empty(); }, 30s);
    EXPECT_EQ(work_folders(), std::vector<std::wstring>{});

    // Nothing installed any more: an uninstall is refused.
    EXPECT_EQ(run(installers() / "hooks-2.0.0.exe", L"--uninstall --silent"), 1u);

    // The uninstaller started from another folder removes its own copy in
    // the install folder too.
    ASSERT_EQ(run(installers() / "hooks-1.0.0.exe", L"--silent"), 0u);
    const fs::path elsewhere = fs::temp_directory_path() / L"veln-uninstaller-elsewhere.exe";
    fs::copy_file(target() / L"Uninstall Sample App.exe", elsewhere, fs::copy_options::overwrite_existing);
    ASSERT_EQ(run(elsewhere, L"--uninstall --silent"), 0u);
    EXPECT_FALSE(fs::exists(target()));
    EXPECT_EQ(work_folders(), std::vector<std::wstring>{}) << "nothing was left for later";

    // A registered folder without the uninstaller mark is left alone.
    fs::create_directories(target());
    std::ofstream(target() / "data.txt") << "keep";
    const std::wstring location = target().wstring();
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, entry_key, L"InstallLocation", REG_SZ, location.c_str(),
                              static_cast<DWORD>((location.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    EXPECT_EQ(run(elsewhere, L"--uninstall --silent"), 1u);
    EXPECT_EQ(test::read_file(target() / "data.txt"), "keep");
    RegDeleteTreeW(HKEY_CURRENT_USER, entry_key);
    fs::remove_all(target(), ignored);
    fs::remove(elsewhere, ignored);
}

fs::path local_app_data() {
    wchar_t local[MAX_PATH] = {};
    GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH);
    return local;
}

void set_text(const wchar_t* key, const wchar_t* name, const std::wstring& text) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key, name, REG_SZ, text.c_str(),
                              static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

// An install folder that already stands: only what an install of the product
// leaves there lets the install go ahead.
TEST(SilentTargets, AFolderOfSomeoneElseIsNeverTouched) {
    constexpr wchar_t keeper_key[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Keeper";
    const fs::path folder = local_app_data() / L"Keeper Data";
    const fs::path elsewhere_log = fs::temp_directory_path() / L"Keeper Setup";
    const auto write = [](const fs::path& path, const char* text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    };
    const struct {
        const char* name;
        std::function<void()> make;
        bool installs;
    } cases[] = {
        {"the user's files",
         [&] {
             write(folder / "photo.jpg", "mine");
             write(folder / "trips" / "one.jpg", "mine too");
         },
         false},
        {"the user's files beside a log",
         [&] {
             write(folder / "install.log", "[1] theirs\n");
             write(folder / "photo.jpg", "mine");
         },
         false},
        {"another product's uninstaller", [&] { write(folder / "Uninstall Other.exe", "other"); }, false},
        {"a file", [&] { write(folder, "a file of that name"); }, false},
        {"an empty folder", [&] { fs::create_directories(folder); }, true},
        {"a failed first install's log", [&] { write(folder / "install.log", "[1] silent: install failed: x\n"); },
         true},
        {"an install of the product",
         [&] {
             ASSERT_EQ(run(installers() / "existing-folder.exe", L"--silent"), 0u);
             RegDeleteTreeW(HKEY_CURRENT_USER, keeper_key);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        fs::remove_all(elsewhere_log, ignored);
        RegDeleteTreeW(HKEY_CURRENT_USER, keeper_key);
        c.make();
        const bool is_folder = fs::is_directory(folder);
        const auto before = is_folder ? tree(folder) : std::map<std::string, std::string>{};
        const std::string log_before = is_folder ? test::read_file(folder / "install.log") : "";

        const DWORD code = run(installers() / "existing-folder.exe", L"--silent");
        if (c.installs) {
            EXPECT_EQ(code, 0u);
            EXPECT_EQ(last_log_line(folder), "silent: installed 1.0.0");
            EXPECT_EQ(tree(folder).at("version.txt"), "4.0.0\r\n");
            EXPECT_FALSE(fs::exists(elsewhere_log));
            continue;
        }
        EXPECT_EQ(code, 1u);
        EXPECT_EQ(fs::is_directory(folder), is_folder);
        if (is_folder) {
            EXPECT_EQ(tree(folder), before);
            EXPECT_EQ(test::read_file(folder / "install.log"), log_before) << "no line in a folder not ours";
        } else {
            EXPECT_EQ(test::read_file(folder), "a file of that name");
        }
        EXPECT_EQ(last_log_line(elsewhere_log),
                  "silent: install failed: " + path_text(folder) +
                      " already holds files that are not part of Keeper. Move them elsewhere, then try again.");
        EXPECT_EQ(test::registry_text(HKEY_CURRENT_USER, keeper_key, L"InstallLocation"), std::nullopt);
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    fs::remove_all(elsewhere_log, ignored);
    RegDeleteTreeW(HKEY_CURRENT_USER, keeper_key);
}

// A target written with a trailing separator, and an uninstall entry whose
// InstallLocation ends with one, name the folder itself.
TEST(SilentTargets, ATrailingSeparatorNamesTheFolderItself) {
    constexpr wchar_t trail_key[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Trail Tool";
    const fs::path folder = local_app_data() / L"Programs" / L"Trail Tool";
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    fs::remove(folder.parent_path() / "before-install.txt", ignored);
    RegDeleteTreeW(HKEY_CURRENT_USER, trail_key);

    ASSERT_EQ(run(installers() / "trailing-separator-1.0.0.exe", L"--silent"), 0u);
    EXPECT_EQ(last_log_line(folder), "silent: installed 1.0.0");
    EXPECT_EQ(test::registry_text(HKEY_CURRENT_USER, trail_key, L"InstallLocation"), folder.wstring());
    EXPECT_TRUE(fs::exists(folder / "Uninstall Trail Tool.exe"));
    EXPECT_EQ(test::read_file(folder.parent_path() / "before-install.txt"), "prepared\r\n") << "run in the parent";
    EXPECT_FALSE(fs::exists(folder / "before-install.txt"));

    set_text(trail_key, L"InstallLocation", folder.wstring() + L"\\");
    ASSERT_EQ(run(installers() / "trailing-separator-2.0.0.exe", L"--silent"), 0u);
    EXPECT_EQ(last_log_line(folder), "silent: installed 2.0.0");
    EXPECT_EQ(test::registry_text(HKEY_CURRENT_USER, trail_key, L"InstallLocation"), folder.wstring());
    EXPECT_EQ(test::registry_text(HKEY_CURRENT_USER, trail_key, L"DisplayVersion"), L"2.0.0");
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_FALSE(entry.path().filename().wstring().starts_with(L".")) << entry.path();
    EXPECT_FALSE(fs::exists(folder.wstring() + L".old"));

    ASSERT_EQ(run(folder / L"Uninstall Trail Tool.exe", L"--uninstall --silent"), 0u);
    EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
}  // namespace veln
