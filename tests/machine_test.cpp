// A machine-scope product's life through its packed installer: an install
// folder that cannot be made, a fresh install with shortcuts and a firewall
// rule (their programs recorded), an update refused while the product runs
// and its folder is held, an update, and the uninstall of a folder whose
// path holds blanks, "&", parentheses and "%".
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <thread>

#include "base/handles.hpp"
#include "base/utf.hpp"
#include "installed.hpp"
#include "testing/files.hpp"
#include "testing/processes.hpp"
#include "testing/stand_in.hpp"

namespace veln {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr wchar_t entry_key[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Sample Tool";
constexpr wchar_t setting_key[] = L"Software\\Sample Maker";

fs::path installers() { return std::getenv("VELN_INSTALLERS"); }

fs::path program_files() {
    wchar_t folder[MAX_PATH] = {};
    GetEnvironmentVariableW(L"ProgramFiles", folder, MAX_PATH);
    return folder;
}
fs::path parent() { return program_files() / L"Sample & Co (x86) 100%"; }
fs::path target() { return parent() / L"Sample Tool"; }

constexpr auto value = test::registry_text;
std::string last_log_line() { return test::last_log_line(target()); }
using test::run;
using test::tree;

bool any_of_args(const std::vector<std::string>& args, std::string_view wanted) {
    return std::ranges::find(args, wanted) != args.end();
}

void clean() {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, entry_key);
    RegDeleteTreeW(HKEY_CURRENT_USER, setting_key);
    std::error_code ignored;
    fs::remove_all(parent(), ignored);
}

TEST(MachineRuns, InstallRefuseUpdateAndUninstall) {
    clean();
    test::StandIn powershell{L"WindowsPowerShell\\v1.0\\powershell.exe"};
    test::StandIn netsh{L"netsh.exe"};

    // A file where the install folder's parent should be: nothing can be made.
    test::write_file(parent(), "in the way");
    EXPECT_EQ(run(installers() / "machine-1.0.0.exe", L"--silent"), 1u);
    EXPECT_TRUE(fs::is_regular_file(parent()));
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, entry_key, L"InstallLocation"), std::nullopt);
    EXPECT_TRUE(powershell.calls().empty());
    fs::remove(parent());

    // A fresh install: the entry under the machine's key, one PowerShell
    // script for both shortcuts, the firewall rule replaced by netsh, and no
    // product start (an administrator leaves that to the user).
    ASSERT_EQ(run(installers() / "machine-1.0.0.exe", L"--silent"), 0u);
    EXPECT_EQ(last_log_line(), "silent: installed 1.0.0");
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, entry_key, L"InstallLocation"), target().wstring());
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, entry_key, L"DisplayVersion"), L"1.0.0");
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, entry_key, L"UninstallString"),
              L"\"" + (target() / L"Uninstall Sample Tool.exe").wstring() + L"\" --uninstall");
    const auto installed = tree(target());
    EXPECT_EQ(installed.at("lib/data one.txt"), "library\r\n");
    EXPECT_FALSE(installed.contains("started.txt")) << "the product was started";

    const auto scripts = powershell.calls();
    ASSERT_EQ(scripts.size(), 1u);
    const std::string tool = utf8_lossy((target() / L"tool.exe").native());
    EXPECT_NE(scripts[0].find("'Sample Tool.lnk'"), std::string::npos) << scripts[0];
    EXPECT_NE(scripts[0].find(tool), std::string::npos) << scripts[0];

    const auto rules = netsh.calls();
    ASSERT_EQ(rules.size(), 2u);
    const auto removed = test::StandIn::arguments(rules[0]);
    const auto added = test::StandIn::arguments(rules[1]);
    EXPECT_TRUE(any_of_args(removed, "delete") && any_of_args(removed, "name=Sample Tool")) << rules[0];
    for (const std::string& wanted : std::vector<std::string>{"add", "name=Sample Tool", "protocol=tcp",
                                                              "localport=8080", "profile=private", "program=" + tool})
        EXPECT_TRUE(any_of_args(added, wanted)) << wanted << " in " << rules[1];

    // The product runs and leaves its folder held: close_running is false,
    // so it is not ended, and the refused swap leaves the install as it was.
    test::Child product;
    ASSERT_TRUE(test::start(product, target() / L"tool.exe", L""));
    ASSERT_TRUE(test::wait_until([] { return fs::exists(target() / "started.txt"); }));
    const auto running = tree(target());
    {
        const UniqueHandle held{CreateFileW(target().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
        ASSERT_TRUE(held);
        EXPECT_EQ(run(installers() / "machine-2.0.0.exe", L"--silent"), 1u);
    }
    EXPECT_TRUE(last_log_line().starts_with("silent: install failed: Sample Tool could not finish installing ("))
        << last_log_line();
    EXPECT_FALSE(product.exit_code(0ms)) << "the running product was ended";
    EXPECT_EQ(tree(target()), running);
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, entry_key, L"DisplayVersion"), L"1.0.0");
    TerminateProcess(product.info.hProcess, 0);
    ASSERT_TRUE(product.exit_code(10s));

    ASSERT_EQ(run(installers() / "machine-2.0.0.exe", L"--silent"), 0u);
    EXPECT_EQ(last_log_line(), "silent: installed 2.0.0");
    EXPECT_EQ(tree(target()).at("version.txt"), "2.0.0\r\n");

    // The uninstall: hooks none, shortcuts and rule removed through their
    // programs, the configured value and the entry gone, then the folder
    // with its awkward name by the loop that outlives the uninstaller.
    const std::wstring setting = L"kept until the uninstall";
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, setting_key, L"Sample Tool", REG_SZ, setting.c_str(),
                              static_cast<DWORD>((setting.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    powershell.clear_calls();
    netsh.clear_calls();
    ASSERT_EQ(run(target() / L"Uninstall Sample Tool.exe", L"--uninstall --silent"), 0u);
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, entry_key, L"InstallLocation"), std::nullopt);
    EXPECT_EQ(value(HKEY_CURRENT_USER, setting_key, L"Sample Tool"), std::nullopt);
    const auto removals = powershell.calls();
    ASSERT_EQ(removals.size(), 1u);
    EXPECT_NE(removals[0].find("Remove-Item"), std::string::npos) << removals[0];
    const auto deleted = netsh.calls();
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_TRUE(any_of_args(test::StandIn::arguments(deleted[0]), "name=Sample Tool")) << deleted[0];
    EXPECT_TRUE(test::wait_until([] { return !fs::exists(target()); }, 30s)) << "the folder is still there";
    EXPECT_TRUE(fs::is_directory(parent())) << "only the install folder itself goes";
    clean();
}

}  // namespace
}  // namespace veln
