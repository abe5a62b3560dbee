#include "install/repair.hpp"

#include <windows.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "base/handles.hpp"
#include "base/process.hpp"
#include "testing/files.hpp"
#include "testing/processes.hpp"

namespace veln {
namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;

// What a run of "Tool" left in and beside its install folder, and what the
// next run finds after the repair.
class RepairTest : public ::testing::Test {
protected:
    test::TempFolder temp;
    const fs::path target = temp / "Tool";
    const fs::path old = temp / "Tool.old";

    const Tree previous{{"Uninstall Tool.exe", "1"}, {"data/one.txt", "1"}};
    const Tree finished{{"Uninstall Tool.exe", "2"}, {"data/two.txt", "2"}};
    const Tree unfinished{{"Uninstall Tool.exe", "2"}, {"data/two.txt", "2"}, {".veln-install-unfinished", ""}};
    const Tree uninstalling{{"Uninstall Tool.exe", "2"}, {"data/two.txt", "2"}, {".veln-uninstall-unfinished", ""}};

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
};

TEST_F(RepairTest, MendsWhatAnEndedRunLeft) {
    const std::optional<Tree> absent;
    const struct {
        const char* name;
        std::optional<Tree> target;  // none: no install folder
        std::optional<Tree> old;
        std::optional<Tree> want_target;
        std::optional<Tree> want_old;
    } cases[] = {
        // Ended between the swap's renames, or in a failed roll-back.
        {"no install, the previous one aside", absent, previous, previous, absent},
        {"an empty folder, the previous one aside", Tree{}, previous, previous, absent},
        {"a failed install's log, the previous one aside", Tree{{"install.log", "[1] x\n"}}, previous, previous,
         absent},
        // Ended in the finishing steps of an update or of a first install.
        {"an unfinished update", unfinished, previous, previous, absent},
        // An unfinished first install counts as none; the next install
        // replaces it, an uninstall removes it.
        {"an unfinished first install", unfinished, absent, unfinished, absent},
        // Ended in an uninstall: it can run again; an old folder beside it
        // is stale even where the folder holds no more than the mark.
        {"an uninstall ended midway", uninstalling, previous, uninstalling, absent},
        {"an uninstall ended at its very end", Tree{{".veln-uninstall-unfinished", ""}}, previous,
         Tree{{".veln-uninstall-unfinished", ""}}, absent},
        // Ended while the old folder was removed after success.
        {"a finished update beside its old folder", finished, previous, finished, absent},
        {"a finished install", finished, absent, finished, absent},
        // Nothing that is not the product's own moves.
        {"a user's Tool.old beside the install", finished, Tree{{"photo.jpg", "mine"}}, finished,
         Tree{{"photo.jpg", "mine"}}},
        {"a user's Tool.old, no install", absent, Tree{{"photo.jpg", "mine"}}, absent, Tree{{"photo.jpg", "mine"}}},
        {"someone else's files in the folder", Tree{{"photo.jpg", "mine"}}, previous, Tree{{"photo.jpg", "mine"}},
         previous},
        {"an unfinished install of another product",
         Tree{{"Uninstall Other.exe", "2"}, {".veln-install-unfinished", ""}}, previous,
         Tree{{"Uninstall Other.exe", "2"}, {".veln-install-unfinished", ""}}, previous},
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

        const auto repaired = repair_interrupted_runs(target, "Tool");
        ASSERT_TRUE(repaired) << repaired.error().display();
        const auto tree_of = [](const fs::path& folder) {
            return fs::exists(folder) ? std::optional(test::folder_tree(folder)) : std::nullopt;
        };
        EXPECT_EQ(tree_of(target), c.want_target);
        EXPECT_EQ(tree_of(old), c.want_old);
        EXPECT_EQ(work_folders(), std::set<std::string>{}) << "nothing is left beside";
    }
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
    ASSERT_TRUE(repair_interrupted_runs(target, "Tool"));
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
        {"an unfinished update", unfinished},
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
        const auto repaired = repair_interrupted_runs(target, "Tool");
        ASSERT_FALSE(repaired);
        EXPECT_EQ(repaired.error().os_code, ERROR_SHARING_VIOLATION);
        EXPECT_EQ(test::folder_tree(old), previous);
    }
}

}  // namespace
}  // namespace veln
