#include "install/finish.hpp"

#include <windows.h>
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "base/utf.hpp"
#include "testing/stand_in.hpp"

namespace veln {
namespace {

namespace fs = std::filesystem;

// hook_child.exe lies in the test binaries' folder and acts as the hook program.
std::string hook_child_text() { return path_text(test::bin_folder() / "hook_child.exe"); }

// A value as the registry holds it.
struct Stored {
    DWORD type = REG_NONE;
    std::string text;
    DWORD number = 0;
    bool operator==(const Stored&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Stored& value) {
    return out << "type " << value.type << " text \"" << value.text << "\" number " << value.number;
}

// A String becomes REG_SZ with its text; any other value is read as a Dword, and std::get throws
// if it holds something else.
Stored expected_form(const RegData& data) {
    if (const auto* text = std::get_if<RegData::String>(&data.value)) return {REG_SZ, text->text, 0};
    return {REG_DWORD, "", std::get<RegData::Dword>(data.value).value};
}

// Bytes are divided by 1024 and rounded down, then capped at 4294967295: 2047 gives 1, 2^42 - 1
// gives exactly 2^32 - 1, and 2^42 would give 2^32, which is capped.
TEST(EstimatedSize, KibibytesRoundedDownAndCapped) {
    struct Case {
        std::uint64_t bytes;
        std::uint32_t size;
    };
    const Case cases[] = {
        {0, 0},
        {1023, 0},
        {1024, 1},
        {2047, 1},
        {(std::uint64_t{1} << 42) - 1, 4294967295U},
        {std::uint64_t{1} << 42, 4294967295U},
        {std::numeric_limits<std::uint64_t>::max(), 4294967295U},
    };
    for (const Case& c : cases) EXPECT_EQ(estimated_size(c.bytes), c.size) << c.bytes;
}

// The year is padded to four digits, so 999 becomes "0999".
TEST(InstallDate, EightDigitsWithLeadingZeros) {
    EXPECT_EQ(install_date({2025, 3, 7}), "20250307");
    EXPECT_EQ(install_date({2024, 12, 31}), "20241231");
    EXPECT_EQ(install_date({999, 1, 1}), "09990101");
}

// DisplayIcon joins the install folder and main_exe; UninstallString quotes "Uninstall
// <product>.exe" in the install folder and adds --uninstall; 5 * 1024 + 1 bytes give EstimatedSize
// 5.
TEST(UninstallValues, TenValuesInTheirOrder) {
    Config config;
    config.product = "Tool";
    config.version = "1.4";
    config.publisher = "Ann's Tools";
    config.main_exe = L"bin\\tool.exe";
    const auto values =
        uninstall_values(config, L"C:\\Users\\ann\\AppData\\Local\\Programs\\Tool", 5 * 1024 + 1, {2025, 3, 7});
    std::vector<std::string> names;
    std::vector<Stored> data;
    for (const NamedValue& value : values) {
        names.push_back(value.name);
        data.push_back(expected_form(value.data));
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"DisplayName", "DisplayVersion", "Publisher", "DisplayIcon", "InstallLocation",
                                        "UninstallString", "NoModify", "NoRepair", "EstimatedSize", "InstallDate"}));
    EXPECT_EQ(data,
              (std::vector<Stored>{
                  {REG_SZ, "Tool", 0},
                  {REG_SZ, "1.4", 0},
                  {REG_SZ, "Ann's Tools", 0},
                  {REG_SZ, "C:\\Users\\ann\\AppData\\Local\\Programs\\Tool\\bin\\tool.exe", 0},
                  {REG_SZ, "C:\\Users\\ann\\AppData\\Local\\Programs\\Tool", 0},
                  {REG_SZ, "\"C:\\Users\\ann\\AppData\\Local\\Programs\\Tool\\Uninstall Tool.exe\" --uninstall", 0},
                  {REG_DWORD, "", 1},
                  {REG_DWORD, "", 1},
                  {REG_DWORD, "", 5},
                  {REG_SZ, "20250307", 0},
              }));
}

// A product of its own, PowerShell and netsh replaced by recording stand-ins.
class Finish : public ::testing::Test {
protected:
    test::StandIn powershell{L"WindowsPowerShell\\v1.0\\powershell.exe"};
    test::StandIn netsh{L"netsh.exe"};
    test::TempFolder target;
    Config config;

    Finish() {
        // The process id in the product name gives each test process an uninstall key of its own.
        config.product = "Veln Finish " + std::to_string(GetCurrentProcessId());
        config.version = "2.0.1";
        config.publisher = "Veln Tests";
        config.main_exe = L"tool.exe";
        // With both shortcuts off, PowerShell is not called.
        config.shortcuts = {false, false};
    }
    // The entry is removed even when a test fails partway through.
    ~Finish() override { delete_uninstall_entry(config); }

    // Per-user entries are read from HKEY_CURRENT_USER, machine entries from HKEY_LOCAL_MACHINE.
    HKEY root() const { return config.scope == Scope::User ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }
    std::wstring key() const { return widen(uninstall_key(config)); }
    bool key_exists() const {
        HKEY opened = nullptr;
        if (RegOpenKeyExW(root(), key().c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
        RegCloseKey(opened);
        return true;
    }
    // RegGetValueW accepts only REG_SZ or REG_DWORD, and a missing value or one of another type
    // gives nullopt.
    std::optional<Stored> stored(const std::string& name) const {
        Stored value;
        std::wstring buffer(4096, L'\0');
        DWORD size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        if (RegGetValueW(root(), key().c_str(), widen(name).c_str(), RRF_RT_REG_SZ | RRF_RT_REG_DWORD, &value.type,
                         buffer.data(), &size) != ERROR_SUCCESS)
            return std::nullopt;
        if (value.type == REG_DWORD) {
            // A DWORD fills the first four bytes of the buffer.
            std::memcpy(&value.number, buffer.data(), sizeof value.number);
        } else {
            // The byte count includes the string's terminator, so the buffer is cut to that size
            // and its trailing NULs are removed before the lossy UTF-8 conversion.
            buffer.resize(size / sizeof(wchar_t));
            while (!buffer.empty() && buffer.back() == L'\0') buffer.pop_back();
            value.text = utf8_lossy(buffer);
        }
        return value;
    }
    // A missing key counts as zero values.
    DWORD value_count() const {
        HKEY opened = nullptr;
        if (RegOpenKeyExW(root(), key().c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return 0;
        DWORD count = 0;
        RegQueryInfoKeyW(opened, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr,
                         nullptr, nullptr);
        RegCloseKey(opened);
        return count;
    }
    // Null by default, so hooks have no page to talk to; FinishSteps points it at its page.
    const Reporter* reporter = nullptr;

    // Success is "ok" and failure is the error text, so a failed comparison shows the message.
    std::string finish(std::uint64_t total = 4096) {
        const auto done = finish_install(config, target.path(), total, reporter);
        return done ? "ok" : done.error();
    }
    static LocalDate today() {
        SYSTEMTIME now{};
        GetLocalTime(&now);
        return {now.wYear, now.wMonth, now.wDay};
    }
    // Every value of the entry as written on `date`.
    void expect_entry(std::uint64_t total, LocalDate date) {
        for (const NamedValue& value : uninstall_values(config, target.path(), total, date))
            EXPECT_EQ(stored(value.name), expected_form(value.data)) << value.name;
    }
};

// Only the ten entry values are written when nothing else is configured.
TEST_F(Finish, WritesOnlyTheTenValuesWhenNothingElseIsConfigured) {
    const LocalDate before = today();
    ASSERT_EQ(finish(123456789), "ok");
    const LocalDate after = today();
    EXPECT_EQ(value_count(), 10U);
    const auto date = stored("InstallDate");
    ASSERT_TRUE(date);
    // The day may turn while the test runs.
    const LocalDate written = date->text == install_date(before) ? before : after;
    EXPECT_EQ(date->text, install_date(written));
    expect_entry(123456789, written);
    EXPECT_EQ(stored("UninstallString")->text,
              "\"" + path_text(target / ("Uninstall " + config.product + ".exe")) + "\" --uninstall");
    EXPECT_TRUE(powershell.calls().empty());
    EXPECT_TRUE(netsh.calls().empty());
}

// Each round rewrites the same key, so every stored value comes from the latest finish.
TEST_F(Finish, EstimatedSizeInTheRegistry) {
    struct Case {
        std::uint64_t total;
        DWORD size;
    };
    const Case cases[] = {{1023, 0}, {1024, 1}, {std::uint64_t{1} << 42, 4294967295U}};
    for (const Case& c : cases) {
        ASSERT_EQ(finish(c.total), "ok");
        EXPECT_EQ(stored("EstimatedSize"), (Stored{REG_DWORD, "", c.size})) << c.total;
    }
}

// A value outside the ten survives the second install, while stale copies of the ten are
// overwritten: 11 is the ten plus Comments, and 8192 bytes give EstimatedSize 8.
TEST_F(Finish, SecondInstallRewritesTheTenAndKeepsOtherValues) {
    config.scope = Scope::Machine;
    ASSERT_TRUE(write_registry_value(Hive::local_machine, uninstall_key(config), "Comments",
                                     {RegData::String{"left by someone"}}));
    ASSERT_TRUE(
        write_registry_value(Hive::local_machine, uninstall_key(config), "InstallDate", {RegData::String{"19990101"}}));
    ASSERT_TRUE(write_registry_value(Hive::local_machine, uninstall_key(config), "EstimatedSize", {RegData::Dword{7}}));
    ASSERT_EQ(finish(), "ok");
    config.version = "2.1";
    ASSERT_EQ(finish(8192), "ok");
    EXPECT_EQ(value_count(), 11U);
    EXPECT_EQ(stored("Comments"), (Stored{REG_SZ, "left by someone", 0}));
    EXPECT_EQ(stored("DisplayVersion"), (Stored{REG_SZ, "2.1", 0}));
    EXPECT_EQ(stored("EstimatedSize"), (Stored{REG_DWORD, "", 8}));
    EXPECT_NE(stored("InstallDate")->text, "19990101");
}

// The error names the product and then gives the system's text for the rejected key.
TEST_F(Finish, FailingWriteNamesTheProduct) {
    // Longer than a registry key name may be.
    config.product = "Tool " + std::string(300, 'x');
    EXPECT_EQ(finish(), "could not register " + config.product + ": " + IoError::os(ERROR_INVALID_PARAMETER).display());
}

// A per-machine install with a hook, shortcuts and two firewall rules.
class FinishSteps : public Finish {
protected:
    // Of the three hooks only the after-install one may run here; its two trailing flags are
    // fail_on_nonzero and talk, both on.
    FinishSteps() {
        reporter = &page;
        config.scope = Scope::Machine;
        // One shortcut on means exactly one PowerShell call.
        config.shortcuts = {true, false};
        // Runs before the install, so never here.
        config.run.push_back(veln::Run{hook_child_text(), {"cwd", "{target}\\before.txt"}, RunAt::BeforeInstall});
        config.run.push_back(veln::Run{hook_child_text(),
                                       {"out", "68690a", "cwd", "{target}\\after.txt", "exit", "0"},
                                       RunAt::AfterInstall,
                                       true,
                                       true});
        config.run.push_back(veln::Run{hook_child_text(), {"cwd", "{target}\\uninstall.txt"}, RunAt::BeforeUninstall});
        // Each rule gives two netsh calls, a delete and then an add.
        config.firewall.push_back(FirewallRule{"Tool One", {80}, Protocol::Tcp, {Profile::Public}, std::nullopt});
        config.firewall.push_back(FirewallRule{"Tool Two", {81}, Protocol::Udp, {Profile::Public}, std::nullopt});
    }
    // after.txt is written by the hook's "cwd" step, so its presence shows that the hook ran.
    bool hook_ran() const { return fs::exists(target / "after.txt"); }

    // What the talking hook tells the page.
    std::vector<std::string> lines;
    // The talk slot is shared with the reporter; on_output and on_exit are declared before page so
    // that they exist when page refers to them.
    TalkSlot slot;
    const std::function<void(std::string_view)> on_output = [this](std::string_view line) { lines.emplace_back(line); };
    const std::function<void(std::int32_t)> on_exit = [this](std::int32_t code) {
        lines.push_back(std::to_string(code));
    };
    const Reporter page{slot, on_output, on_exit};
};

// The hook's output line and then its exit code reach the page; the hook, shortcuts, rules and
// entry all happen.
TEST_F(FinishSteps, AllStepsInOrder) {
    ASSERT_EQ(finish(), "ok");
    EXPECT_EQ(lines, (std::vector<std::string>{"hi", "0"}));
    // The hook ran in the install folder with {target} filled in.
    EXPECT_EQ(test::read_file(target / "after.txt"), path_text(target.path()));
    EXPECT_FALSE(fs::exists(target / "before.txt"));
    EXPECT_FALSE(fs::exists(target / "uninstall.txt"));
    EXPECT_EQ(powershell.calls().size(), 1U);
    const auto calls = netsh.calls();
    ASSERT_EQ(calls.size(), 4U);
    // Calls 1 and 3 are the adds that follow each delete, and argument 4 of an add is the rule's
    // name.
    EXPECT_EQ(test::StandIn::arguments(calls[1])[4], "name=Tool One");
    EXPECT_EQ(test::StandIn::arguments(calls[3])[4], "name=Tool Two");
    // Hooks, shortcuts and rules add no values to the entry.
    EXPECT_EQ(value_count(), 10U);
}

// Without its out step the hook reports only its exit code; a nonzero code stops the shortcuts,
// the rules and the entry.
TEST_F(FinishSteps, FailingHookStopsEverythingAfterIt) {
    config.run[1].args = {"cwd", "{target}\\after.txt", "exit", "3"};
    EXPECT_EQ(finish(), hook_child_text() + " failed (exit code 3).");
    EXPECT_EQ(lines, std::vector<std::string>{"3"});
    EXPECT_TRUE(hook_ran());
    EXPECT_TRUE(powershell.calls().empty());
    EXPECT_TRUE(netsh.calls().empty());
    EXPECT_FALSE(key_exists());
}

// exit_codes("1") makes PowerShell end with 1; the hook before it has run, but nothing after it.
TEST_F(FinishSteps, FailingShortcutsStopTheRulesAndTheEntry) {
    powershell.exit_codes("1");
    EXPECT_EQ(finish(), "could not create the shortcuts: PowerShell could not write the .lnk files");
    EXPECT_TRUE(hook_ran());
    EXPECT_TRUE(netsh.calls().empty());
    EXPECT_FALSE(key_exists());

    // With PowerShell gone, the start error carries the system's file-not-found text.
    powershell.remove_program();
    EXPECT_EQ(finish(), "could not create the shortcuts: " + IoError::os(ERROR_FILE_NOT_FOUND).display());
}

// "0 1" lets the first delete succeed and fails the first add, so the second rule is never tried,
// which leaves two netsh calls.
TEST_F(FinishSteps, FailingRuleStopsTheLaterRulesAndTheEntry) {
    netsh.exit_codes("0 1");
    EXPECT_EQ(finish(), "could not add the firewall rule \"Tool One\" (netsh exit code 1).");
    EXPECT_EQ(powershell.calls().size(), 1U);
    EXPECT_EQ(netsh.calls().size(), 2U);
    EXPECT_FALSE(key_exists());
}

}  // namespace
}  // namespace veln
