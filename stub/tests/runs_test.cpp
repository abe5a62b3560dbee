// The interactive install and uninstall runs with a test reporter: the exact
// progress events, the cancel rule, and the deferred folder removal.
#include <windows.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "base/handles.hpp"
#include "base/utf.hpp"
#include "config/config.hpp"
#include "install/install.hpp"
#include "install/remove_later.hpp"
#include "install/uninstall.hpp"
#include "registration/registry.hpp"
#include "testing/archives.hpp"
#include "testing/files.hpp"
#include "testing/processes.hpp"

namespace veln {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view config_text =
    "product = \"Runs Test\"\nversion = \"1.0.0\"\npublisher = \"Tests\"\nmain_exe = \"tool.exe\"\n"
    "payload = \"p\"\nclose_running = false\n[shortcuts]\nstart_menu = false\n";

class RunsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto parsed = Config::parse(config_text);
        ASSERT_TRUE(parsed) << parsed.error();
        config = *parsed;
        target = folder / "Programs" / "Runs Test";
    }
    void TearDown() override { delete_uninstall_entry(config); }

    Archive open_installer(const std::vector<test::Member>& members) {
        test::write_installer(folder / "setup.exe", members);
        auto opened = Archive::open(folder / "setup.exe");
        EXPECT_TRUE(opened && *opened);
        return std::move(**opened);
    }

    // Records every event; asks for a cancel from the event `cancel_at` on.
    ReportProgress recorder(std::size_t cancel_at = SIZE_MAX) {
        return [this, cancel_at](const Progress& progress) {
            events.push_back(progress.to_json().dump());
            return events.size() > cancel_at;
        };
    }

    test::TempFolder folder;
    Config config;
    fs::path target;
    std::vector<std::string> events;
    TalkSlot talk;
    std::function<void(std::string_view)> on_output = [](std::string_view) {};
    std::function<void(std::int32_t)> on_exit = [](std::int32_t) {};
    Reporter reporter{talk, on_output, on_exit};
};

const std::vector<test::Member> two_files = {
    {"payload/tool.exe", "tool", {}}, {"payload/sub dir/\xC3\xA9 a.txt", "aaaaaa", {}}, {"uninstaller.exe", "un", {}}};

TEST_F(RunsTest, InstallReportsEveryFileAndUninstallRemovesThem) {
    auto archive = open_installer(two_files);
    const auto installed = install(archive, config, target, recorder(), reporter);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(events, (std::vector<std::string>{
                          R"({"phase":"preparing","file":"","done":0,"total":2,"bytesDone":0,"bytesTotal":10})",
                          R"({"phase":"copying","file":"tool.exe","done":1,"total":2,"bytesDone":4,"bytesTotal":10})",
                          "{\"phase\":\"copying\",\"file\":\"sub dir/\xC3\xA9 a.txt\",\"done\":2,"
                          R"("total":2,"bytesDone":10,"bytesTotal":10})",
                          R"({"phase":"finishing","file":"","done":2,"total":2,"bytesDone":10,"bytesTotal":10})",
                      }));
    EXPECT_EQ(test::read_file(target / "tool.exe"), "tool");
    EXPECT_EQ(test::read_file(target / "Uninstall Runs Test.exe"), "un");
    EXPECT_EQ(read_install(config).version, "1.0.0");

    // The uninstall lists files depth first; this process's own name is not
    // among them, so the uninstaller copy goes too, last of all with the
    // folder and without an event of its own.
    events.clear();
    ASSERT_TRUE(uninstall(config, target, recorder(0), reporter)) << "a cancel request is ignored";
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events.front(), R"({"phase":"preparing","file":"","done":0,"total":2,"bytesDone":0,"bytesTotal":10})");
    EXPECT_EQ(events.back(), R"({"phase":"finishing","file":"","done":2,"total":2,"bytesDone":10,"bytesTotal":10})");
    std::set<std::string> removed;
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        const auto event = nlohmann::json::parse(events[i]);
        EXPECT_EQ(event["phase"], "removing");
        EXPECT_EQ(event["done"], i);
        removed.insert(event["file"].get<std::string>());
    }
    EXPECT_EQ(removed, (std::set<std::string>{"tool.exe", "sub dir/\xC3\xA9 a.txt"}));
    EXPECT_FALSE(fs::exists(target));
    for (const auto& entry : fs::directory_iterator(target.parent_path()))
        ADD_FAILURE() << "left behind: " << entry.path().string();
    EXPECT_EQ(read_install(config).location, std::nullopt);
}

TEST_F(RunsTest, CancelStopsAfterTheNextFileOnly) {
    {
        // Requested during preparing: the first file is written and reported, then the stop.
        auto archive = open_installer(two_files);
        const auto result = install(archive, config, target, recorder(0), reporter);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "cancelled");
        EXPECT_EQ(events.size(), 2u);
        EXPECT_FALSE(fs::exists(target));
        for (const auto& entry : fs::directory_iterator(target.parent_path()))
            ADD_FAILURE() << "left behind: " << entry.path().string();
    }
    // Requested at finishing: too late, the install completes.
    events.clear();
    auto archive = open_installer(two_files);
    EXPECT_TRUE(install(archive, config, target, recorder(3), reporter));
    EXPECT_TRUE(fs::exists(target / "tool.exe"));
}

TEST_F(RunsTest, EmptyPayloadAndMissingUninstaller) {
    auto empty = open_installer({{"uninstaller.exe", "un", {}}});
    ASSERT_TRUE(install(empty, config, target, recorder(0), reporter)) << "nothing to cancel";
    EXPECT_EQ(events, (std::vector<std::string>{
                          R"({"phase":"preparing","file":"","done":0,"total":0,"bytesDone":0,"bytesTotal":0})",
                          R"({"phase":"finishing","file":"","done":0,"total":0,"bytesDone":0,"bytesTotal":0})",
                      }));

    auto incomplete = open_installer({{"payload/tool.exe", "new", {}}});
    const auto result = install(incomplete, config, target, recorder(), reporter);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "Runs Test could not finish installing (uninstaller.exe is not in this archive). Close any programs that "
              "might be using these files, then try again.");
    EXPECT_EQ(test::read_file(target / "Uninstall Runs Test.exe"), "un") << "the installed files stay";
}

TEST_F(RunsTest, UninstallNeedsTheMark) {
    fs::create_directories(target);
    test::write_file(target / "data.txt", "keep");
    const auto result = uninstall(config, target, recorder(), reporter);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), target.string() + " does not hold an install of Runs Test.");
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(test::read_file(target / "data.txt"), "keep");
}

TEST_F(RunsTest, InstallLeavesAFolderOfSomeoneElseAlone) {
    test::write_file(target / "photo.jpg", "mine");
    auto archive = open_installer(two_files);
    const auto result = install(archive, config, target, recorder(), reporter);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), target.string() +
                                  " already holds files that are not part of Runs Test. Move them elsewhere, then try "
                                  "again.");
    EXPECT_EQ(events.size(), 1u) << "refused while preparing";
    EXPECT_EQ(test::folder_tree(target), (std::map<std::string, std::string>{{"photo.jpg", "mine"}}));
    for (const auto& entry : fs::directory_iterator(target.parent_path()))
        EXPECT_EQ(entry.path(), target) << "left beside it";
}

// An uninstall that could neither move the install folder aside nor delete
// everything in it (a program holds the folder and a file inside) leaves
// what stayed with its mark, which names the product: the product's own,
// which an install of the product takes over and another product's does
// not; and an uninstall ended midway runs again to its end.
TEST_F(RunsTest, WhatAnUninstallLeftIsTheProducts) {
    auto archive = open_installer(two_files);
    ASSERT_TRUE(install(archive, config, target, recorder(), reporter));
    {
        const UniqueFile held_folder(CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        const UniqueFile held_file(CreateFileW((target / "tool.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                               OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held_folder && held_file);
        ASSERT_TRUE(uninstall(config, target, recorder(), reporter));
        EXPECT_EQ(test::folder_tree(target),
                  (std::map<std::string, std::string>{{"tool.exe", "tool"},
                                                      {".veln-uninstall-unfinished", "product Runs Test\n"}}));
    }
    Config other = config;
    other.product = "Other Runs";
    auto theirs = open_installer(two_files);
    const auto refused = install(theirs, other, target, recorder(), reporter);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(
        refused.error().ends_with(" already holds files that are not part of Other Runs. Move them elsewhere, "
                                  "then try again."))
        << refused.error();

    auto again = open_installer(two_files);
    const auto installed = install(again, config, target, recorder(), reporter);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(test::folder_tree(target),
              (std::map<std::string, std::string>{
                  {"tool.exe", "tool"}, {"sub dir/\xC3\xA9 a.txt", "aaaaaa"}, {"Uninstall Runs Test.exe", "un"}}));

    test::write_file(target / ".veln-uninstall-unfinished", "product Runs Test\n");
    fs::remove(target / "tool.exe");
    ASSERT_TRUE(uninstall(config, target, recorder(), reporter));
    EXPECT_FALSE(fs::exists(target));
    for (const auto& entry : fs::directory_iterator(target.parent_path()))
        ADD_FAILURE() << "left behind: " << entry.path().string();
}

TEST_F(RunsTest, AFailedSwapKeepsTheInstallAndLeavesNothingBeside) {
    auto first = open_installer(two_files);
    ASSERT_TRUE(install(first, config, target, recorder(), reporter));
    const auto installed = test::folder_tree(target);

    // A handle on the install folder without FILE_SHARE_DELETE refuses its
    // rename aside, past the time the swap waits for it.
    auto second = open_installer({{"payload/tool.exe", "new", {}}, {"uninstaller.exe", "un", {}}});
    const UniqueFile held(CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    ASSERT_TRUE(held);
    const auto result = install(second, config, target, recorder(), reporter);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Runs Test could not finish installing (")) << result.error();
    EXPECT_EQ(test::folder_tree(target), installed);
    for (const auto& entry : fs::directory_iterator(target.parent_path()))
        EXPECT_EQ(entry.path(), target) << "left beside it";
}

// A program that holds the update's new mark past the time the install
// waits for it (as a virus scanner holds a new file): the update fails, and
// its uninstall entry goes back with its files, as it was.
TEST_F(RunsTest, AnUpdateWhoseMarkStaysHeldFailsWithItsEntryBack) {
    auto first = open_installer(two_files);
    ASSERT_TRUE(install(first, config, target, recorder(), reporter));
    ASSERT_TRUE(write_registry_value(hive_for(config.scope), uninstall_key(config), "Added", {RegData::Dword{3}}));
    const auto installed = test::folder_tree(target);
    const auto entry = read_key_values(hive_for(config.scope), uninstall_key(config));
    ASSERT_TRUE(entry && entry->exists);

    // An after-install hook gives the holder time to find the new mark.
    Config update = config;
    update.version = "2.0.0";
    update.run.push_back(veln::Run{path_text(test::probe_exe()), {"exit", "0"}, RunAt::AfterInstall, true, false});
    const fs::path mark = target / ".veln-install-unfinished";
    std::atomic<bool> held{false};
    std::thread holder([&] {
        UniqueFile file;
        for (int i = 0; i < 30000 && !file; ++i) {
            file.reset(CreateFileW(mark.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
            if (!file) Sleep(1);
        }
        held = static_cast<bool>(file);
        // Until the failed update has put its entry back.
        test::wait_until([&] { return read_install(config).version == "2.0.0"; }, std::chrono::seconds(30));
        test::wait_until([&] { return read_install(config).version == "1.0.0"; }, std::chrono::seconds(30));
    });
    auto second = open_installer({{"payload/tool.exe", "new", {}}, {"uninstaller.exe", "un2", {}}});
    const auto result = install(second, update, target, recorder(), reporter);
    holder.join();
    ASSERT_TRUE(held);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Runs Test could not finish installing (")) << result.error();
    EXPECT_EQ(test::folder_tree(target), installed);
    EXPECT_EQ(read_key_values(hive_for(config.scope), uninstall_key(config)).value(), *entry);
    for (const auto& other : fs::directory_iterator(target.parent_path()))
        EXPECT_EQ(other.path(), target) << "left beside it";
}

// A share's root is a root as a drive's is: nothing above it to hold the work folders.
TEST_F(RunsTest, CannotInstallIntoAShareRoot) {
    auto archive = open_installer(two_files);
    for (const wchar_t* root : {L"\\\\server\\share", L"//server/share", L"\\\\server\\share\\"}) {
        const auto result = install(archive, config, root, recorder(), reporter);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "cannot install into " + path_text(root));
    }
}

TEST(DriveText, NamesThePathsFirstComponent) {
    const struct {
        const wchar_t* path;
        const char* want;
    } cases[] = {
        {L"C:\\Programs\\Tool", "C:"},
        {L"d:\\Tool", "d:"},
        {L"\\\\srv\\share\\Tool", "\\\\srv\\share"},
        {L"\\Programs\\Tool", "\\"},
        {L"Programs\\Tool", "Programs"},
        {L"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(drive_text(c.path), c.want);
}

TEST(RemoveFolderLater, LoopTextQuotesTheFolderEachTime) {
    EXPECT_EQ(removal_loop("C:\\a b"),
              "for /l %i in (1,1,10) do @(ping 127.0.0.1 -n 2 > nul & del /f /q \"C:\\a b\\*\" 2> nul & "
              "rmdir \"C:\\a b\" 2> nul & if not exist \"C:\\a b\" exit)");
}

TEST(RemoveFolderLater, RemovesOddlyNamedFoldersOfFilesAndNothingElse) {
    test::TempFolder folder;
    // "%i" would be the loop's counter and "%PATH%" a variable, were they read as such.
    const fs::path odd[] = {folder / "a b&(c)", folder / "x%i%PATH%y"};
    const fs::path bystander = folder / "x1y";
    fs::create_directories(bystander);
    for (const auto& path : odd) test::write_file(path / "f.txt", "x");
    // A folder inside may be a link: the loop removes no tree.
    const fs::path nested = folder / "nested";
    test::write_file(nested / "sub" / "f.txt", "x");
    for (const auto& path : {odd[0], odd[1], nested}) ASSERT_TRUE(remove_folder_later(path)) << path.string();
    EXPECT_TRUE(test::wait_until([&] { return !fs::exists(odd[0]) && !fs::exists(odd[1]); }, std::chrono::seconds(30)));
    EXPECT_TRUE(fs::exists(bystander));
    EXPECT_EQ(test::folder_tree(nested), (std::map<std::string, std::string>{{"sub/f.txt", "x"}}));
}

}  // namespace
}  // namespace veln
