// Rules of the install and uninstall runs seen through whole runs: closing
// and restarting the product, before-uninstall hooks, and the order and
// counts of the removing events.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <numeric>

#include "base/process.hpp"
#include "base/utf.hpp"
#include "config/config.hpp"
#include "install/install.hpp"
#include "install/install_folder.hpp"
#include "install/processes.hpp"
#include "install/uninstall.hpp"
#include "registration/registry.hpp"
#include "testing/archives.hpp"
#include "testing/files.hpp"
#include "testing/processes.hpp"
#include "testing/stand_in.hpp"

namespace veln {
namespace {

namespace fs = std::filesystem;

fs::path hook_child() { return test::bin_folder() / "hook_child.exe"; }
std::string child_text() { return path_text(hook_child()); }

class RunRules : public ::testing::Test {
protected:
    void SetUp() override {
        config.product = "Run Rules";
        config.version = "2.0";
        config.publisher = "Tests";
        config.main_exe = L"tool.exe";
        config.shortcuts.start_menu = false;
        config.close_running = false;
    }
    void TearDown() override { delete_uninstall_entry(config); }

    // An installer whose product tool.exe is a copy of the hook program.
    Archive installer(std::vector<test::Member> more = {}) {
        more.push_back({"payload/tool.exe", {}, hook_child()});
        more.push_back({"uninstaller.exe", "un", {}});
        test::write_installer(folder / "setup.exe", more);
        auto opened = Archive::open(folder / "setup.exe");
        EXPECT_TRUE(opened && *opened);
        return std::move(**opened);
    }

    std::string install_now(Archive archive) {
        const auto done = install(archive, config, target, record(), reporter);
        return done ? "installed" : done.error();
    }

    // Starts the installed tool.exe and waits until it has started.
    HANDLE start_product() {
        PROCESS_INFORMATION info{};
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        std::wstring line = L"\"" + (target / "tool.exe").native() + L"\"";
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
            ADD_FAILURE() << "cannot start the product";
            return nullptr;
        }
        CloseHandle(info.hThread);
        product.reset(info.hProcess);
        EXPECT_TRUE(test::wait_until([&] { return starts() == 1; }));
        return product.get();
    }
    // How often the product has been started from the install folder.
    std::size_t starts() const {
        const std::string text = test::read_file(target / "tool.exe.started");
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    static bool ended(HANDLE process) { return WaitForSingleObject(process, 10000) == WAIT_OBJECT_0; }

    // Records every event; asks for a cancel from the event `cancel_from` on.
    ReportProgress record(std::size_t cancel_from = SIZE_MAX) {
        return [this, cancel_from](const Progress& progress) {
            events.emplace_back(progress.to_json());
            return events.size() > cancel_from;
        };
    }

    test::TempFolder folder;
    const fs::path target = folder / "Programs" / "Run Rules";
    Config config;
    UniqueHandle product;
    std::vector<nlohmann::json> events;
    std::vector<std::string> output;
    TalkSlot talk;
    std::function<void(std::string_view)> on_output = [this](std::string_view line) { output.emplace_back(line); };
    std::function<void(std::int32_t)> on_exit = [](std::int32_t) {};
    Reporter reporter{talk, on_output, on_exit};
};

// With close_running the install ends the running product before the swap;
// when a later step fails, the product comes back from its previous files.
TEST_F(RunRules, ProductClosedByTheInstallIsStartedAgainAfterALaterFailure) {
    ASSERT_EQ(install_now(installer({{"payload/old.txt", "old", {}}})), "installed");
    const HANDLE running = start_product();
    ASSERT_TRUE(running);

    config.close_running = true;
    config.run.push_back(veln::Run{child_text(), {"exit", "3"}, RunAt::AfterInstall, true, false});
    EXPECT_EQ(install_now(installer({{"payload/new.txt", "new", {}}})), child_text() + " failed (exit code 3).");
    EXPECT_TRUE(ended(running));
    EXPECT_TRUE(test::wait_until([&] { return starts() == 2; })) << "started again";
    EXPECT_EQ(test::read_file(target / "old.txt"), "old");
    EXPECT_FALSE(fs::exists(target / "new.txt"));
    (void)close_programs(target);
}

// The product closed by the before-install step counts as closed by the
// install: after a later failure it comes back, cancel included, although
// the close step before the swap finds nothing left to end.
TEST_F(RunRules, ProductClosedBeforeTheHooksIsStartedAgainAfterALaterFailure) {
    const veln::Run before{child_text(), {"exit", "0"}, RunAt::BeforeInstall, true, false};
    const veln::Run failing{child_text(), {"exit", "3"}, RunAt::AfterInstall, true, false};
    const struct {
        const char* name;
        std::vector<veln::Run> hooks;
        std::size_t cancel_from;
        std::string result;
    } cases[] = {
        {"cancelled while copying", {before}, 0, "cancelled"},
        {"after-install hook failed", {before, failing}, SIZE_MAX, child_text() + " failed (exit code 3)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        config.close_running = false;
        config.run.clear();
        ASSERT_EQ(install_now(installer({{"payload/old.txt", "old", {}}})), "installed");
        const HANDLE running = start_product();
        ASSERT_TRUE(running);

        config.close_running = true;
        config.run = c.hooks;
        auto archive = installer({{"payload/new.txt", "new", {}}});
        const auto result = install(archive, config, target, record(c.cancel_from), reporter);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.result);
        EXPECT_TRUE(ended(running));
        EXPECT_TRUE(test::wait_until([&] { return starts() == 2; })) << "started again";
        EXPECT_EQ(test::read_file(target / "old.txt"), "old");
        (void)close_programs(target);
        fs::remove_all(target);
    }
}

// The installed size in the uninstall entry counts the payload and the
// uninstaller copy, and a talking after-install hook reaches the page.
TEST_F(RunRules, FinishingGetsTheInstalledSizeAndTheReporter) {
    // Payload and uninstaller copy make whole KiB; the payload alone rounds down below.
    const std::string uninstaller(1500, 'u');
    const std::uint64_t tool = fs::file_size(hook_child());
    const std::string filler(((std::uint64_t{1} << 30) - tool - uninstaller.size()) % 1024, 'f');
    const std::uint64_t total = tool + filler.size() + uninstaller.size();
    ASSERT_EQ(total % 1024, 0u);
    ASSERT_NE(total / 1024, (tool + filler.size()) / 1024);
    config.run.push_back(veln::Run{child_text(), {"out", "68690a"}, RunAt::AfterInstall, true, true});
    test::write_installer(folder / "setup.exe", {{"payload/tool.exe", {}, hook_child()},
                                                 {"payload/filler.txt", filler, {}},
                                                 {"uninstaller.exe", uninstaller, {}}});
    auto archive = Archive::open(folder / "setup.exe");
    ASSERT_TRUE(archive && *archive);
    ASSERT_TRUE(install(**archive, config, target, record(), reporter));
    EXPECT_EQ(output, std::vector<std::string>{"hi"});
    DWORD size = 0;
    DWORD bytes = sizeof size;
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, widen(uninstall_key(config)).c_str(), L"EstimatedSize", RRF_RT_REG_DWORD,
                           nullptr, &size, &bytes),
              ERROR_SUCCESS);
    EXPECT_EQ(size, total / 1024);
}

// A silent install with launch_at_finish starts the product itself when
// the launch is its own to make.
TEST_F(RunRules, SilentInstallStartsTheProductInDirectMode) {
    config.launch_at_finish = true;
    auto archive = installer();
    EXPECT_EQ(install_silent(archive, config, target, std::nullopt, LaunchMode::Direct), exit_ok);
    EXPECT_TRUE(test::wait_until([&] { return starts() == 1; })) << "started";
    (void)close_programs(target);
}

// The program that runs the uninstall is neither listed nor deleted: the
// file of the install folder named like this test program stands for it.
TEST_F(RunRules, TheRunningUninstallerIsNeitherListedNorCounted) {
    const std::string self = path_text(executable_path()->filename());
    ASSERT_EQ(install_now(installer({{"payload/" + self, "self", {}}, {"payload/data.txt", "data", {}}})), "installed");
    // The uninstaller mark goes last, with the folder, uncounted too.
    std::uint64_t others = 0;
    for (const char* name : {"tool.exe", "data.txt"}) others += fs::file_size(target / name);

    events.clear();
    ASSERT_TRUE(uninstall(config, target, record(), reporter));
    ASSERT_EQ(events.size(), 4u);
    for (const auto& event : events) {
        EXPECT_NE(event["file"], self);
        EXPECT_EQ(event["total"], 2u);
        EXPECT_EQ(event["bytesTotal"], others);
    }
    // It moved aside into the removal folder, which goes once it has ended.
    EXPECT_FALSE(fs::exists(target));
    const fs::path removal = work_folder(target.parent_path(), removal_prefix).native();
    EXPECT_EQ(test::folder_tree(removal), (std::map<std::string, std::string>{{self, "self"}}));
    fs::remove_all(removal);
}

// Where the removal folder cannot be made (a file of its name stands in the
// way), the running uninstaller stays in the install folder, with the mark
// that keeps what is left the product's: nothing could remove it once this
// process has ended, so a silent uninstall fails.
TEST_F(RunRules, AnUninstallerThatCannotMoveAsideFailsTheSilentUninstall) {
    const std::string self = path_text(executable_path()->filename());
    ASSERT_EQ(install_now(installer({{"payload/" + self, "self", {}}, {"payload/data.txt", "data", {}}})), "installed");
    const fs::path removal = work_folder(target.parent_path(), removal_prefix).native();
    test::write_file(removal, "in the way");
    const auto ended = uninstall_silent(config, target);
    fs::remove(removal);
    ASSERT_FALSE(ended);
    EXPECT_EQ(test::folder_tree(target), (std::map<std::string, std::string>{
                                             {self, "self"}, {".veln-uninstall-unfinished", "product Run Rules\n"}}));
    EXPECT_EQ(read_install(config).location, std::nullopt);
}

// A product process that cannot be ended stops the uninstall before any
// file goes.
TEST_F(RunRules, AProgramThatStaysStopsTheUninstallBeforeAnyDeletion) {
    ASSERT_EQ(install_now(installer({{"payload/data.txt", "data", {}}})), "installed");
    const auto installed = test::folder_tree(target);
    const ChildProcess stubborn = test::start_unstoppable(target / "tool.exe", {});
    ASSERT_TRUE(test::wait_until([&] { return starts() == 1; }));
    const auto result = uninstall(config, target, record(), reporter);
    TerminateProcess(stubborn.process.get(), 0);
    WaitForSingleObject(stubborn.process.get(), 10000);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), path_text(target / "tool.exe") +
                                  " is still running and did not close within 10 s. Close it, then try again.");
    auto left = test::folder_tree(target);
    left.erase("tool.exe.started");
    EXPECT_EQ(left, installed);
    EXPECT_EQ(read_install(config).location, target);
}

// Before-uninstall hooks run in the install folder before anything is
// deleted; a failing one ends the uninstall with every file and the entry
// in place.
TEST_F(RunRules, BeforeUninstallHooksRunFirstAndAFailureKeepsTheInstall) {
    ASSERT_EQ(install_now(installer({{"payload/data.txt", "data", {}}})), "installed");
    config.run.push_back(
        veln::Run{child_text(), {"pwd", "cat", "{target}\\data.txt"}, RunAt::BeforeUninstall, true, true});
    config.run.push_back(veln::Run{child_text(), {"exit", "3"}, RunAt::BeforeUninstall, true, false});
    config.run.push_back(veln::Run{child_text(), {"pwd"}, RunAt::BeforeUninstall, true, true});
    events.clear();
    const auto result = uninstall(config, target, record(), reporter);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), child_text() + " failed (exit code 3).");
    EXPECT_EQ(output, (std::vector<std::string>{path_text(target), "data"}));
    for (const char* name : {"tool.exe", "data.txt", "Uninstall Run Rules.exe"})
        EXPECT_TRUE(fs::exists(target / name)) << name;
    EXPECT_EQ(read_install(config).location, target);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["phase"], "preparing");

    config.run.erase(config.run.begin() + 1);
    output.clear();
    ASSERT_TRUE(uninstall(config, target, record(), reporter));
    EXPECT_EQ(output, (std::vector<std::string>{path_text(target), "data", path_text(target)}));
    EXPECT_FALSE(fs::exists(target / "data.txt"));
}

// The uninstall ends the product's programs whether or not close_running is set.
TEST_F(RunRules, UninstallClosesTheRunningProductWhateverCloseRunningSays) {
    for (const bool close_running : {false, true}) {
        config.close_running = close_running;
        ASSERT_EQ(install_now(installer()), "installed");
        const HANDLE running = start_product();
        ASSERT_TRUE(running);
        ASSERT_TRUE(uninstall(config, target, record(), reporter)) << close_running;
        EXPECT_TRUE(ended(running)) << close_running;
        EXPECT_FALSE(fs::exists(target / "tool.exe")) << close_running;
        fs::remove_all(target);
    }
}

// The uninstall clears both shortcut places of the product's scope, whatever
// the configuration asked the install to make.
TEST_F(RunRules, UninstallClearsTheShortcutPlacesOfItsScope) {
    const struct {
        Scope scope;
        std::string places;
    } cases[] = {
        {Scope::User, "'Programs','Desktop'"},
        {Scope::Machine, "'CommonPrograms','CommonDesktopDirectory'"},
    };
    for (const auto& c : cases) {
        config.scope = c.scope;
        ASSERT_EQ(install_now(installer()), "installed");
        const test::StandIn powershell{L"WindowsPowerShell\\v1.0\\powershell.exe"};
        ASSERT_TRUE(uninstall(config, target, record(), reporter));
        const auto calls = powershell.calls();
        ASSERT_EQ(calls.size(), 1u) << c.places;
        EXPECT_NE(calls[0].find("foreach ($f in " + c.places + ") { Remove-Item "), std::string::npos) << calls[0];
    }
}

// The files of the install folder in Windows' listing order, each folder's
// files right after the entry that leads into it.
void depth_first(const fs::path& folder, const fs::path& base, std::vector<std::string>& out) {
    WIN32_FIND_DATAW found;
    const HANDLE find = FindFirstFileW((folder / L"*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            depth_first(folder / name, base, out);
        } else {
            out.push_back((folder / name).lexically_relative(base).generic_string());
        }
    } while (FindNextFileW(find, &found));
    FindClose(find);
}

TEST_F(RunRules, RemovingEventsGoDepthFirstWithTheBytesSoFar) {
    const std::map<std::string, std::string> files = {
        {"a/1.txt", "1"},     {"b/2.txt", "22"},   {"b/c/3.txt", "333"},   {"b/c/d/4.txt", "4444"},
        {"b/5.txt", "55555"}, {"e.txt", "666666"}, {"f/7.txt", "7777777"}, {"g.txt", "88888888"},
    };
    std::vector<test::Member> members;
    for (const auto& [name, bytes] : files) members.push_back({"payload/" + name, bytes, {}});
    ASSERT_EQ(install_now(installer(members)), "installed");
    std::vector<std::string> order;
    depth_first(target, target, order);
    ASSERT_EQ(order.size(), files.size() + 2) << "with tool.exe and the uninstaller copy";
    // The uninstaller mark goes last of all, with the folder, and is no file the events count.
    ASSERT_EQ(std::erase(order, path_text(uninstaller_name(config.product))), 1u);
    std::vector<std::uint64_t> sizes;
    for (const auto& name : order) sizes.push_back(fs::file_size((target / path_from_utf8(name)).native()));
    const std::uint64_t sum = std::accumulate(sizes.begin(), sizes.end(), std::uint64_t{0});

    events.clear();
    ASSERT_TRUE(uninstall(config, target, record(), reporter));
    ASSERT_EQ(events.size(), order.size() + 2);
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const auto& event = events[i + 1];
        bytes += sizes[i];
        EXPECT_EQ(event["phase"], "removing");
        EXPECT_EQ(event["file"], order[i]) << i;
        EXPECT_EQ(event["done"], i + 1);
        EXPECT_EQ(event["total"], order.size());
        EXPECT_EQ(event["bytesDone"], bytes) << order[i];
        EXPECT_EQ(event["bytesTotal"], sum);
    }
}

// On a drive of its own, nearly full (see small-drive): ctest makes it and
// names it in VELN_SMALL_DRIVE.
class SmallDrive : public RunRules {
protected:
    void SetUp() override {
        RunRules::SetUp();
        const char* drive = std::getenv("VELN_SMALL_DRIVE");
        if (!drive) GTEST_SKIP() << "run through ctest, which makes the small drive";
        root = fs::path(std::string(drive) + "\\");
        small_target = root / "Programs" / "Small";
    }
    void TearDown() override {
        std::error_code ec;
        if (!root.empty()) fs::remove_all(root / "Programs", ec);
        RunRules::TearDown();
    }
    std::string install_into(const fs::path& where, std::uint64_t payload_bytes) {
        test::write_installer(folder / "setup.exe", {{"payload/big.bin", std::string(payload_bytes, 'x'), {}},
                                                     {"uninstaller.exe", "un", {}}});
        auto opened = Archive::open(folder / "setup.exe");
        EXPECT_TRUE(opened && *opened);
        const auto done = install(**opened, config, where, record(), reporter);
        return done ? "installed" : done.error();
    }
    fs::path root;
    fs::path small_target;
};

// The payload, the uninstaller copy and 64 MiB must fit in the free space.
TEST_F(SmallDrive, NeedsThePayloadAndAMarginOfFreeSpace) {
    constexpr std::uint64_t margin = 64ull << 20;
    constexpr std::uint64_t uninstaller = 2;
    fs::create_directories(small_target.parent_path());
    ULARGE_INTEGER free{};
    ASSERT_TRUE(GetDiskFreeSpaceExW(small_target.parent_path().c_str(), &free, nullptr, nullptr));
    ASSERT_GT(free.QuadPart, margin + uninstaller) << "the drive is smaller than the margin";
    const std::uint64_t fits = free.QuadPart - margin - uninstaller;

    const std::uint64_t needed = fits + 1 + uninstaller + margin;
    EXPECT_EQ(install_into(small_target, fits + 1), "Drive S: is too full. Run Rules needs about " +
                                                        std::to_string(needed >> 20) +
                                                        " MB free. Free up some space, then try again.");
    EXPECT_FALSE(fs::exists(small_target));
    EXPECT_EQ(install_into(small_target, fits), "installed");
    EXPECT_EQ(fs::file_size(small_target / "big.bin"), fits);
}

TEST_F(SmallDrive, CannotInstallIntoADriveRoot) {
    EXPECT_EQ(install_into(root, 1), "cannot install into " + path_text(root));
    EXPECT_EQ(install_into(fs::path(root.root_name()), 1), "cannot install into " + path_text(root.root_name()));
    // An empty drive root has no entry at all, not even "." and "..".
    WIN32_FIND_DATAW found;
    const HANDLE find = FindFirstFileW((root.native() + L"*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        return;
    }
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") ADD_FAILURE() << "written: " << path_text(name);
    } while (FindNextFileW(find, &found));
    FindClose(find);
}

}  // namespace
}  // namespace veln
