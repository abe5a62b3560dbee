#include "install/repair.hpp"

#include <windows.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "base/handles.hpp"
#include "base/process.hpp"
#include "base/utf.hpp"
#include "install/run_marks.hpp"
#include "registration/registry.hpp"
#include "testing/files.hpp"
#include "testing/processes.hpp"

namespace veln {
namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;

// What a run of "Tool" left in and beside its install folder and in its
// uninstall entry, and what the next run finds after the repair.
class RepairTest : public ::testing::Test {
protected:
    test::TempFolder temp;
    const fs::path target = temp / "Tool";
    const fs::path old = temp / "Tool.old";
    Config config;

    void SetUp() override {
        config.product = "Tool";
        config.scope = Scope::User;
        register_version(std::nullopt);
    }
    void TearDown() override { delete_uninstall_entry(config); }

    // The entry holding that version and a value of its own, or no entry.
    void register_version(const std::optional<std::string>& version) {
        delete_uninstall_entry(config);
        if (!version) return;
        ASSERT_TRUE(write_registry_value(Hive::current_user, uninstall_key(config), "DisplayVersion",
                                         {RegData::String{*version}}));
        ASSERT_TRUE(
            write_registry_value(Hive::current_user, uninstall_key(config), "Extra " + *version, {RegData::Dword{7}}));
    }
    // The entry's version and its other values' names, or none without an entry.
    std::optional<std::string> registered() const {
        const auto values = read_key_values(Hive::current_user, uninstall_key(config));
        EXPECT_TRUE(values);
        if (!values || !values->exists) return std::nullopt;
        std::map<std::string, std::string> named;
        for (const auto& value : values->values) {
            const std::string name = utf8_lossy(value.name);
            named[name] = read_registry_string(Hive::current_user, uninstall_key(config), name).value_or("");
        }
        std::string found;
        for (const auto& [name, text] : named) found += name + "=" + text + ";";
        return found;
    }
    static std::string entry_of(const char* version) {
        return std::string("DisplayVersion=") + version + ";Extra " + version + "=;";
    }
    // The mark of an install begun over the entry of that version (none: no entry).
    std::string install_mark(const std::optional<std::string>& version) {
        register_version(version);
        const auto kept = read_key_values(Hive::current_user, uninstall_key(config));
        EXPECT_TRUE(kept);
        return install_mark_text(config.product, *kept).value();
    }

    void make(const fs::path& folder, const Tree& tree) {
        for (const auto& [name, bytes] : tree) test::write_file(folder / name, bytes);
    }
    // The names beside the install folder and the old folder.
    std::set<std::string> work_folders() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(temp.path())) {
            const std::string name = entry.path().filename().string();
            if (name != "Tool" && name != "Tool.old") names.insert(name);
        }
        return names;
    }

    const Tree previous{{"Uninstall Tool.exe", "1"}, {"data/one.txt", "1"}};
    const Tree finished{{"Uninstall Tool.exe", "2"}, {"data/two.txt", "2"}};
    const Tree uninstalling{
        {"Uninstall Tool.exe", "2"}, {"data/two.txt", "2"}, {".veln-uninstall-unfinished", "product Tool\n"}};
    Tree unfinished(const std::string& mark) const {
        return {{"Uninstall Tool.exe", "2"}, {"data/two.txt", "2"}, {".veln-install-unfinished", mark}};
    }
};

TEST_F(RepairTest, MendsWhatAnEndedRunLeft) {
    const std::optional<Tree> absent;
    const std::optional<std::string> none;
    const std::string over_one = install_mark("1");
    const std::string over_none = install_mark(none);
    const struct {
        const char* name;
        std::optional<Tree> target;  // none: no install folder
        std::optional<Tree> old;
        std::optional<std::string> entry;  // the registered version at the repair
        std::optional<Tree> want_target;
        std::optional<Tree> want_old;
        std::optional<std::string> want_entry;
    } cases[] = {
        // Ended between the swap's renames, or in a failed roll-back, which
        // puts the entry back first.
        {"no install, the previous one aside", absent, previous, "1", previous, absent, entry_of("1")},
        {"an empty folder, the previous one aside", Tree{}, previous, "1", previous, absent, entry_of("1")},
        {"a failed install's log, the previous one aside", Tree{{"install.log", "[1] x\n"}}, previous, "1", previous,
         absent, entry_of("1")},
        // Ended in the finishing steps of an update: before, while or after
        // it wrote the entry, the entry comes back with the files.
        {"an unfinished update, its entry not written", unfinished(over_one), previous, "1", previous, absent,
         entry_of("1")},
        {"an unfinished update, its entry written", unfinished(over_one), previous, "2", previous, absent,
         entry_of("1")},
        {"an unfinished update over no entry", unfinished(over_none), previous, "2", previous, absent, none},
        // A mark this installer did not write tells no entry: that stays.
        {"an unfinished update of an earlier installer", unfinished(""), previous, "2", previous, absent,
         entry_of("2")},
        // An unfinished first install counts as none, and so does its entry;
        // the next install replaces it, an uninstall removes it.
        {"an unfinished first install", unfinished(over_none), absent, "2", unfinished(over_none), absent, none},
        {"an unfinished first install over a stale entry", unfinished(over_one), absent, "2", unfinished(over_one),
         absent, entry_of("1")},
        // Ended in an uninstall: it can run again; an old folder beside it
        // is stale even where the folder holds no more than the mark.
        {"an uninstall ended midway", uninstalling, previous, "2", uninstalling, absent, entry_of("2")},
        {"an uninstall ended at its very end", Tree{{".veln-uninstall-unfinished", "product Tool\n"}}, previous, none,
         Tree{{".veln-uninstall-unfinished", "product Tool\n"}}, absent, none},
        // Ended while the old folder was removed after success.
        {"a finished update beside its old folder", finished, previous, "2", finished, absent, entry_of("2")},
        {"a finished install", finished, absent, "2", finished, absent, entry_of("2")},
        // Nothing that is not the product's own moves.
        {"a user's Tool.old beside the install", finished, Tree{{"photo.jpg", "mine"}}, "2", finished,
         Tree{{"photo.jpg", "mine"}}, entry_of("2")},
        {"a user's Tool.old, no install", absent, Tree{{"photo.jpg", "mine"}}, none, absent,
         Tree{{"photo.jpg", "mine"}}, none},
        {"someone else's files in the folder", Tree{{"photo.jpg", "mine"}}, previous, "1", Tree{{"photo.jpg", "mine"}},
         previous, entry_of("1")},
        {"an unfinished install of another product",
         Tree{{"Uninstall Other.exe", "2"}, {".veln-install-unfinished", over_none}}, previous, "1",
         Tree{{"Uninstall Other.exe", "2"}, {".veln-install-unfinished", over_none}}, previous, entry_of("1")},
        {"another product's uninstall remains", Tree{{"a.dll", "2"}, {".veln-uninstall-unfinished", "product Other\n"}},
         previous, "1", Tree{{"a.dll", "2"}, {".veln-uninstall-unfinished", "product Other\n"}}, previous,
         entry_of("1")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove_all(target, ignored);
        fs::remove_all(old, ignored);
        if (c.target) {
            fs::create_directories(target);
            make(target, *c.target);
        }
        if (c.old) make(old, *c.old);
        register_version(c.entry);

        const auto repaired = repair_interrupted_runs(target, config);
        ASSERT_TRUE(repaired) << repaired.error().display();
        const auto tree_of = [](const fs::path& folder) {
            return fs::exists(folder) ? std::optional(test::folder_tree(folder)) : std::nullopt;
        };
        EXPECT_EQ(tree_of(target), c.want_target);
        EXPECT_EQ(tree_of(old), c.want_old);
        EXPECT_EQ(registered(), c.want_entry);
        EXPECT_EQ(work_folders(), std::set<std::string>{}) << "nothing is left beside";
    }
}

// The entry comes back before the files do: an entry that cannot come back
// (a value name longer than the registry takes) leaves the folders as they
// were, for the next run to try again.
TEST_F(RepairTest, AnEntryThatCannotComeBackKeepsTheFolders) {
    const KeyValues kept{true, {{std::wstring(20000, L'n'), REG_SZ, std::string(2, '\0')}}};
    const Tree left = unfinished(install_mark_text(config.product, kept).value());
    make(target, left);
    make(old, previous);
    register_version("2");
    const auto repaired = repair_interrupted_runs(target, config);
    ASSERT_FALSE(repaired);
    EXPECT_EQ(test::folder_tree(target), left);
    EXPECT_EQ(test::folder_tree(old), previous);
}

TEST_F(RepairTest, RemovesTheWorkFoldersOfEndedRuns) {
    ProcessSpec spec;
    spec.program = test::probe_exe();
    spec.args = {"exit", "0"};
    auto ended = start_process(spec);
    ASSERT_TRUE(ended) << ended.error().display();
    ASSERT_EQ(wait_for_exit(ended->process.get()), 0u);
    for (const char* prefix : {".veln-installing-", ".veln-before-install-", ".veln-removing-"})
        test::write_file(temp / (prefix + std::to_string(ended->pid)) / "1" / "f.txt", "x");
    make(target, finished);
    ASSERT_TRUE(repair_interrupted_runs(target, config));
    EXPECT_EQ(work_folders(), std::set<std::string>{});
}

// Until the previous install is back nothing may change the folders: the
// run that asked stops.
TEST_F(RepairTest, APreviousInstallThatCannotComeBackIsReported) {
    const struct {
        const char* name;
        std::optional<Tree> target;
    } cases[] = {
        {"no install", std::nullopt},
        {"an unfinished update", unfinished(install_mark("1"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove_all(target, ignored);
        fs::remove_all(old, ignored);
        if (c.target) make(target, *c.target);
        make(old, previous);
        const UniqueFile held(CreateFileW(old.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        ASSERT_TRUE(held);
        const auto repaired = repair_interrupted_runs(target, config);
        ASSERT_FALSE(repaired);
        EXPECT_EQ(repaired.error().os_code, ERROR_SHARING_VIOLATION);
        EXPECT_EQ(test::folder_tree(old), previous);
    }
}

}  // namespace
}  // namespace veln
