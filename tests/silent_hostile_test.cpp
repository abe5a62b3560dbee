// Hostile updates, written by Python's zipfile (hostile_installers.py), run
// silently over an installed version 1: each is refused, the installed
// product stays byte for byte, and nothing changes beside it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "installed.hpp"

namespace veln {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t entry_key[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Hostile Sample";
const std::string generic_end = "). Close any programs that might be using these files, then try again.";

fs::path installers() { return std::getenv("VELN_INSTALLERS"); }

fs::path target() {
    wchar_t local[MAX_PATH] = {};
    GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH);
    return fs::path(local) / L"Programs" / L"Hostile Sample";
}

// What the folders around the install folder hold: every entry with its size
// (the install folder's own files are compared apart).
std::set<std::string> surroundings() {
    std::set<std::string> seen;
    for (const fs::path& folder : {target().parent_path(), target().parent_path().parent_path()}) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path() == target()) continue;
            seen.insert(entry.path().generic_string() +
                        (entry.is_regular_file() ? " " + std::to_string(entry.file_size()) : "/"));
        }
    }
    return seen;
}

TEST(HostileUpdates, AreRefusedAndLeaveTheInstallAsItWas) {
    RegDeleteTreeW(HKEY_CURRENT_USER, entry_key);
    std::error_code ignored;
    fs::remove_all(target(), ignored);
    ASSERT_EQ(test::run(installers() / "hostile-1.0.0.exe", L"--silent"), 0u);
    const auto installed = test::tree(target());
    ASSERT_TRUE(installed.contains("data/one.txt"));

    // Refusals at start-up write nothing at all; refusals of the run write
    // their line to install.log.
    const struct {
        const char* name;
        std::string logged;  // empty: nothing logged
    } cases[] = {
        {"nul", "unsafe path: payload/NUL"},
        {"nul-txt", "unsafe path: payload/nul.txt"},
        {"com1", "unsafe path: payload/COM1"},
        {"aux-sub", "unsafe path: payload/sub/AUX.dat"},
        {"con-blank", "unsafe path: payload/Con .txt"},
        {"lpt-superscript", "unsafe path: payload/LPT\xC2\xB9.log"},
        {"conin", "unsafe path: payload/CONIN$"},
        {"conout-txt", "unsafe path: payload/Conout$.txt"},
        {"stream", "unsafe path: payload/app.exe:evil"},
        {"data-stream", "unsafe path: payload/readme.txt::$DATA"},
        {"dot-folder", "unsafe path: payload/dir./x.txt"},
        {"blank-end", "unsafe path: payload/x.txt "},
        {"nul-byte", "unsafe path: payload/nul\\0byte"},
        {"deep", "unsafe path: payload/b/b/b/"},
        {"huge", "Drive C: is too full. Hostile Sample needs about "},
        {"overlap", ""},
        {"product-nul", ""},
        {"product-dotdot", ""},
        {"product-dot", ""},
        {"product-conin", ""},
        {"expand-product", ""},
        {"config-huge", ""},
        {"config-understated", ""},
        {"expand-hook", ""},
    };
    std::ifstream listed(installers() / "hostile-cases.txt");
    std::set<std::string> written;
    for (std::string line; std::getline(listed, line);) written.insert(line);
    ASSERT_EQ(written.size(), std::size(cases)) << "every case the script writes is run here";

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(written.contains(c.name));
        const std::string log_before = test::read_file(target() / "install.log");
        const auto around = surroundings();
        EXPECT_EQ(test::run(installers() / (std::string("hostile-") + c.name + ".exe"), L"--silent"), 1u);
        EXPECT_EQ(test::tree(target()), installed);
        EXPECT_EQ(surroundings(), around);
        EXPECT_EQ(test::registry_text(HKEY_CURRENT_USER, entry_key, L"DisplayVersion"), L"1.0.0");
        const std::string log = test::read_file(target() / "install.log");
        if (c.logged.empty()) {
            EXPECT_EQ(log, log_before);
            continue;
        }
        ASSERT_EQ(log.substr(0, log_before.size()), log_before);
        const std::string added = log.substr(log_before.size());
        EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 1) << "one whole line";
        const std::string line = test::last_log_line(target());
        const std::string failed = "silent: install failed: ";
        if (c.logged.starts_with("Drive")) {
            EXPECT_TRUE(line.starts_with(failed + c.logged)) << line;
        } else {
            EXPECT_TRUE(line.starts_with(failed + "Hostile Sample could not finish installing (" + c.logged))
                << line.substr(0, 200);
            EXPECT_TRUE(line.ends_with(generic_end)) << line.substr(0, 200);
        }
    }

    ASSERT_EQ(test::run(target() / L"Uninstall Hostile Sample.exe", L"--uninstall --silent"), 0u);
    for (int i = 0; i < 300 && fs::exists(target()); ++i) Sleep(100);
    EXPECT_FALSE(fs::exists(target()));
}

}  // namespace
}  // namespace veln
