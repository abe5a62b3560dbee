/*
 * Tests for moving a staged install into place. `swap_in` sets an existing install aside under its
 * old-folder name and renames the staging folder to the target; `roll_back` undoes this, `discard`
 * takes an install folder away, and `free_space` reports a volume's space. The SwapTest fixture
 * lays out a parent folder with the target "Tool", a staging folder that holds the new tool.exe,
 * and the old name "Tool.old". Each failure step is forced by holding a handle without delete
 * sharing, which makes renames fail with a sharing violation. Threads that let go after a delay
 * check that short holds are waited out. HeldRollBack adds a finished swap and a probe process
 * whose working folder is the target.
 */
#include "install/swap.hpp"

#include <windows.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "base/handles.hpp"
#include "base/process.hpp"
#include "base/remove_tree.hpp"
#include "base/utf.hpp"
#include "install/install_folder.hpp"
#include "testing/files.hpp"
#include "testing/processes.hpp"

namespace veln {
namespace {

namespace fs = std::filesystem;

// An install folder "Tool" and a staging folder beside it.
class SwapTest : public ::testing::Test {
protected:
    // `temp` must be declared before the paths, because members are initialized in declaration
    // order and the paths are built from it.
    test::TempFolder temp;
    const fs::path target = temp / "Tool";
    const fs::path staging = temp / ".veln-installing-1";
    const fs::path old = temp / "Tool.old";

    // Every test starts with only the staging folder holding tool.exe "new"; the target exists
    // only after install_previous.
    void SetUp() override { test::write_file(staging / "tool.exe", "new"); }
    void install_previous() { test::write_file(target / "tool.exe", "previous"); }
    // The names in the install folder's parent.
    std::set<std::string> beside() const {
        std::set<std::string> names;
        // Only the parent's direct entries are collected, which lets a test prove nothing else was
        // left beside the target.
        for (const auto& entry : fs::directory_iterator(temp.path())) names.insert(entry.path().filename().string());
        return names;
    }

    // Holds a handle on the folder itself without FILE_SHARE_DELETE (what
    // makes a rename fail under Wine, which renames folders with open files
    // inside) while the swap runs.
    void expect_refused_while_held(const fs::path& folder) {
        // The handle lives until the function returns, so the whole of swap_in runs while it is
        // held.
        const UniqueFile held(CreateFileW(folder.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        ASSERT_TRUE(held);
        const auto swapped = swap_in(target, staging, "Tool");
        ASSERT_FALSE(swapped);
        // os_code carries the Windows error from the failed step.
        EXPECT_EQ(swapped.error().os_code, ERROR_SHARING_VIOLATION);
    }
};

// ".old" is appended to the whole last name, not put in place of an extension: "Tool.v2" becomes
// "Tool.v2.old" and not "Tool.old".
TEST(OldFolder, AppendsToTheWholeText) {
    EXPECT_EQ(old_folder(L"C:\\Program Files\\Tool"), fs::path(L"C:\\Program Files\\Tool.old"));
    EXPECT_EQ(old_folder(L"C:\\Apps\\Tool.v2"), fs::path(L"C:\\Apps\\Tool.v2.old"));
    // Beside the folder, never inside it.
    EXPECT_EQ(old_folder(L"C:\\Apps\\Tool\\"), fs::path(L"C:\\Apps\\Tool.old"));
}

TEST_F(SwapTest, FreshTargetTakesTheStagingFolder) {
    const auto swapped = swap_in(target, staging, "Tool");
    ASSERT_TRUE(swapped) << swapped.error().display();
    // nullopt means no previous install was set aside; roll_back later takes this same value.
    EXPECT_EQ(*swapped, std::nullopt);
    EXPECT_EQ(test::read_file(target / "tool.exe"), "new");
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_FALSE(fs::exists(old));
}

TEST_F(SwapTest, ExistingTargetIsKeptAsideAsTheOldFolder) {
    install_previous();
    const auto swapped = swap_in(target, staging, "Tool");
    ASSERT_TRUE(swapped) << swapped.error().display();
    // When a previous install existed, swap_in gives back the path it moved that install to.
    EXPECT_EQ(*swapped, old);
    EXPECT_EQ(test::read_file(target / "tool.exe"), "new");
    EXPECT_EQ(test::read_file(old / "tool.exe"), "previous");
    EXPECT_FALSE(fs::exists(staging));
}

TEST_F(SwapTest, StaleOldFolderIsDeletedFirst) {
    install_previous();
    // "Uninstall Tool.exe" marks the stale folder as the product's, so the swap may delete it. The
    // stale subfolder's absence afterwards shows it was replaced whole, not merged.
    test::write_file(old / "Uninstall Tool.exe", "stale");
    test::write_file(old / "stale" / "leftover.txt", "stale");
    const auto swapped = swap_in(target, staging, "Tool");
    ASSERT_TRUE(swapped) << swapped.error().display();
    EXPECT_EQ(test::read_file(old / "tool.exe"), "previous");
    EXPECT_FALSE(fs::exists(old / "stale"));
}

// Only what is the product's own goes from the old folder's name; anything
// else there stops the swap before it changes anything.
TEST_F(SwapTest, WhatStandsAtTheOldFoldersNameGoesOnlyWhenItIsTheProducts) {
    using Tree = std::map<std::string, std::string>;
    // Each case makes something at the old name; `goes` says whether the swap may remove it.
    const struct {
        const char* name;
        std::function<void()> make;
        bool goes;
    } cases[] = {
        {"a previous install", [&] { test::write_file(old / "Uninstall Tool.exe", "u"); }, true},
        {"an empty folder", [&] { fs::create_directories(old); }, true},
        {"what an uninstall of the product left",
         [&] {
             // The marker's text names the product. Here it names "Tool", which makes held.dll
             // count as the product's; the same files under "Other" are refused.
             test::write_file(old / ".veln-uninstall-unfinished", "product Tool\n");
             test::write_file(old / "held.dll", "h");
         },
         true},
        {"a user's backup", [&] { test::write_file(old / "photos" / "1.jpg", "mine"); }, false},
        {"another product named so", [&] { test::write_file(old / "Uninstall Tool.old.exe", "other"); }, false},
        {"another product's uninstall remains",
         [&] {
             test::write_file(old / ".veln-uninstall-unfinished", "product Other\n");
             test::write_file(old / "held.dll", "h");
         },
         false},
        {"a file", [&] { test::write_file(old, "mine"); }, false},
    };
    // Each case rebuilds the target, the old name and staging, since a previous case's swap
    // consumed the staging folder and moved the install.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // Errors are ignored because the path may not exist yet.
        fs::remove_all(target, ignored);
        fs::remove_all(old, ignored);
        install_previous();
        test::write_file(staging / "tool.exe", "new");
        c.make();
        // The last case puts a plain file at the old name, so the snapshot falls back to one entry
        // keyed "" that holds the file's bytes.
        const auto contents = [&] {
            return fs::is_directory(old) ? test::folder_tree(old) : Tree{{"", test::read_file(old)}};
        };
        const Tree before = contents();
        const auto swapped = swap_in(target, staging, "Tool");
        if (c.goes) {
            ASSERT_TRUE(swapped) << swapped.error().display();
            // Only the previous install's tool.exe is left, so whatever stood there before was
            // removed entirely.
            EXPECT_EQ(test::folder_tree(old), (Tree{{"tool.exe", "previous"}}));
            continue;
        }
        ASSERT_FALSE(swapped);
        // The refusal names the old path and the product, for example "…\\Tool.old holds files
        // that are not part of Tool".
        EXPECT_EQ(swapped.error().display(), old.string() + " holds files that are not part of Tool");
        // A refused swap changes nothing: the old name, the target and the staging folder all stay
        // as they were.
        EXPECT_EQ(contents(), before);
        EXPECT_EQ(test::read_file(target / "tool.exe"), "previous");
        EXPECT_EQ(test::read_file(staging / "tool.exe"), "new");
    }
}

TEST_F(SwapTest, StaleOldFolderThatCannotMoveStopsTheSwap) {
    install_previous();
    test::write_file(old / "Uninstall Tool.exe", "stale");
    // Without FILE_SHARE_DELETE the stale folder cannot be moved, so the swap must stop before it
    // touches the target.
    const UniqueFile held(CreateFileW(old.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    ASSERT_TRUE(held);
    const auto swapped = swap_in(target, staging, "Tool");
    ASSERT_FALSE(swapped);
    EXPECT_EQ(swapped.error().os_code, ERROR_SHARING_VIOLATION);
    // The current install stays in place, the staging folder untouched.
    EXPECT_EQ(test::read_file(target / "tool.exe"), "previous");
    EXPECT_EQ(test::read_file(staging / "tool.exe"), "new");
}

TEST_F(SwapTest, TargetThatCannotMoveStaysInPlace) {
    install_previous();
    // The target's rename fails first, so nothing is created at the old name.
    expect_refused_while_held(target);
    EXPECT_EQ(test::read_file(target / "tool.exe"), "previous");
    EXPECT_EQ(test::read_file(staging / "tool.exe"), "new");
    EXPECT_FALSE(fs::exists(old));
}

TEST_F(SwapTest, StagingThatCannotMovePutsThePreviousInstallBack) {
    install_previous();
    // The target was already moved aside when staging's rename failed, so the swap has to rename
    // it back; the old name ends up empty.
    expect_refused_while_held(staging);
    EXPECT_EQ(test::read_file(target / "tool.exe"), "previous");
    EXPECT_FALSE(fs::exists(old));
}

TEST_F(SwapTest, FreshTargetWithStagingThatCannotMove) {
    // With no previous install and a staging folder that cannot move, no target folder comes into
    // being.
    expect_refused_while_held(staging);
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(SwapTest, RollBackRestoresThePreviousInstall) {
    install_previous();
    const auto swapped = swap_in(target, staging, "Tool");
    ASSERT_TRUE(swapped && *swapped);
    // roll_back is given the old path that swap_in returned; it puts the previous install back and
    // the failed one goes.
    ASSERT_TRUE(roll_back(target, *swapped));
    EXPECT_EQ(test::read_file(target / "tool.exe"), "previous");
    EXPECT_FALSE(fs::exists(old));
}

TEST_F(SwapTest, RollBackOfAFreshInstallLeavesNoFolder) {
    ASSERT_TRUE(swap_in(target, staging, "Tool"));
    // A nullopt old folder means there is nothing to restore, so only the target is removed.
    ASSERT_TRUE(roll_back(target, std::nullopt));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(old));
}

// A process whose working folder is the install folder holds it: the hook's
// console child as it ends, or a program that stays.
class HeldRollBack : public SwapTest {
protected:
    void SetUp() override {
        SwapTest::SetUp();
        install_previous();
        // The snapshot is taken before the swap, so the tests can compare the restored target with
        // the previous install.
        previous = test::folder_tree(target);
        const auto swapped = swap_in(target, staging, "Tool");
        ASSERT_TRUE(swapped && *swapped);
    }
    // Once the probe has written its working folder down, it holds it.
    ChildProcess hold_target() {
        // The probe writes its working folder to held.txt. Once the file exists, the probe is
        // known to be holding the target.
        const fs::path written = temp / "held.txt";
        ProcessSpec spec;
        spec.program = test::probe_exe();
        spec.args = {"cwd", path_text(written)};
        spec.working_folder = target;
        auto child = start_process(spec);
        EXPECT_TRUE(child) << child.error().display();
        EXPECT_TRUE(test::wait_until([&] { return fs::exists(written); }));
        // On a failed start an empty ChildProcess comes back, so the expectations above report the
        // failure.
        return child ? std::move(*child) : ChildProcess{};
    }
    std::map<std::string, std::string> previous;
};

TEST_F(HeldRollBack, AConsoleHookEndingInTheFolder) {
    const auto cmd = system_program(L"cmd.exe");
    ASSERT_TRUE(cmd);
    ProcessSpec spec;
    spec.program = *cmd;
    spec.args = {"/c", "exit 3"};
    spec.creation_flags = CREATE_NO_WINDOW;
    spec.working_folder = target;
    spec.std_handles = StdHandles::null;
    auto hook = start_process(spec);
    ASSERT_TRUE(hook) << hook.error().display();
    // Exit code 3 shows the console child ran to its end in the folder before roll_back begins.
    ASSERT_EQ(wait_for_exit(hook->process.get()), 3u);
    ASSERT_TRUE(roll_back(target, old));
    EXPECT_EQ(test::folder_tree(target), previous);
    // Only "Tool" is left beside: no old folder, no staging folder and no leftovers of the failed
    // install.
    EXPECT_EQ(beside(), std::set<std::string>{"Tool"}) << "the failed install went";
}

TEST_F(HeldRollBack, AProgramThatEndsAfterAWhile) {
    const ChildProcess holder = hold_target();
    // The holder is ended after 1500 ms while roll_back runs, so roll_back succeeding shows it
    // waits at least that long.
    std::thread end([&] {
        Sleep(1500);
        TerminateProcess(holder.process.get(), 0);
    });
    const auto back = roll_back(target, old);
    // The thread is joined before the checks, so it never outlives the holder it ends.
    end.join();
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(test::folder_tree(target), previous);
    EXPECT_FALSE(fs::exists(old));
}

TEST_F(HeldRollBack, PastTheLimitNothingIsDeleted) {
    const ChildProcess holder = hold_target();
    // The holder is still running when roll_back gives up. It is ended only afterwards, so the
    // temporary folder can be cleaned.
    const auto back = roll_back(target, old);
    TerminateProcess(holder.process.get(), 0);
    EXPECT_FALSE(back);
    EXPECT_EQ(test::read_file(target / "tool.exe"), "new") << "the failed install stays in place";
    // A rollback that gave up deletes nothing: the failed install stays at the target and the
    // previous one stays at the old name.
    EXPECT_EQ(test::folder_tree(old), previous);
}

TEST_F(SwapTest, StagingHeldForAMomentStillMoves) {
    install_previous();
    UniqueFile held(CreateFileW(staging.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    ASSERT_TRUE(held);
    // Letting go after 500 ms, while swap_in runs, checks that a brief hold on staging is waited
    // out.
    std::thread let_go([&] {
        Sleep(500);
        held.reset();
    });
    const auto swapped = swap_in(target, staging, "Tool");
    let_go.join();
    ASSERT_TRUE(swapped) << swapped.error().display();
    EXPECT_EQ(test::read_file(target / "tool.exe"), "new");
    EXPECT_EQ(test::read_file(old / "tool.exe"), "previous");
}

// What holds a stale old folder for a moment does not stop the swap: a
// program running from it, whose file Windows refuses to delete (error 5),
// or a file inside that another process opened with delete sharing, which
// stays until its last handle closes (the folder is not empty, error 145).
TEST_F(SwapTest, StaleOldFolderHeldForAMomentStillGoes) {
    const struct {
        const char* name;
        // Each case gives back a function that releases its hold; `refusal` is the error a direct
        // delete gets while the hold lasts.
        std::function<std::function<void()>()> hold;  // gives what lets go
        DWORD refusal;
    } cases[] = {
        {"a program running from it",
         [&] {
             // The probe is copied into the old folder and run from there, so its executable file
             // is in use.
             fs::copy_file(test::probe_exe(), old / "tool.exe");
             ProcessSpec spec;
             spec.program = old / "tool.exe";
             spec.args = {"sleep"};
             spec.creation_flags = CREATE_NO_WINDOW;
             auto child = start_process(spec);
             EXPECT_TRUE(child) << child.error().display();
             // std::function needs a copyable callable, so the move-only handle is shared through
             // a shared_ptr that the lambda captures.
             auto process = std::make_shared<UniqueHandle>(child ? std::move(child->process) : UniqueHandle());
             return [process] {
                 TerminateProcess(process->get(), 0);
                 WaitForSingleObject(process->get(), 10000);
             };
         },
         ERROR_ACCESS_DENIED},
        {"a file open with delete sharing",
         [&] {
             // The file is opened with delete sharing, so a delete only marks it, and it stays
             // until this handle closes.
             auto file = std::make_shared<UniqueFile>(CreateFileW(
                 (old / "scanned.txt").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                 nullptr, OPEN_EXISTING, 0, nullptr));
             EXPECT_TRUE(*file);
             return [file] { file->reset(); };
         },
         ERROR_DIR_NOT_EMPTY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove_all(target, ignored);
        install_previous();
        test::write_file(staging / "tool.exe", "new");
        // scanned.txt is written before the hold, so the second case can open it with
        // OPEN_EXISTING.
        test::write_file(old / "scanned.txt", "stale");
        const auto let_go = c.hold();
        // A direct remove_tree first proves the hold really blocks deletion, with the expected
        // error code.
        const auto refused = remove_tree(old);
        ASSERT_FALSE(refused) << "not held";
        EXPECT_EQ(refused.error().os_code, c.refusal);
        // The product's, which is why it may go.
        test::write_file(old / "Uninstall Tool.exe", "stale");
        // The hold is released after 1000 ms, while swap_in is already running.
        std::thread later([&] {
            Sleep(1000);
            let_go();
        });
        const auto swapped = swap_in(target, staging, "Tool");
        later.join();
        ASSERT_TRUE(swapped) << swapped.error().display();
        EXPECT_EQ(test::folder_tree(old), (std::map<std::string, std::string>{{"tool.exe", "previous"}}));
        EXPECT_EQ(test::read_file(target / "tool.exe"), "new");
    }
}

TEST_F(SwapTest, DiscardLeavesNothingBeside) {
    install_previous();
    test::write_file(target / "sub" / "deep.txt", "d");
    // discard removes the whole tree, including nested folders; only the staging folder is left
    // beside it.
    ASSERT_TRUE(discard(target));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(beside(), std::set<std::string>{".veln-installing-1"});
}

TEST_F(SwapTest, DiscardFreesTheNameEvenWhenAFileInsideStaysHeld) {
    install_previous();
    // Open without FILE_SHARE_DELETE: the file cannot go, but under Wine its
    // folder still moves.
    const UniqueFile open(
        CreateFileW((target / "tool.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(open);
    ASSERT_TRUE(discard(target));
    EXPECT_FALSE(fs::exists(target));
    // discard moved the folder into the removal work folder, and the held file is the only thing
    // left there.
    const auto left = test::folder_tree(work_folder(temp.path(), removal_prefix).native());
    ASSERT_EQ(left.size(), 1u) << "what stays lies in the removal folder, which the next run removes";
    EXPECT_TRUE(left.begin()->first.ends_with("/tool.exe"));
}

TEST_F(SwapTest, DiscardOfAHeldFolderLeavesItInPlace) {
    install_previous();
    const UniqueFile held(CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    ASSERT_TRUE(held);
    // A handle on the folder itself keeps it from being moved, so discard fails and the install
    // stays where it is.
    const auto discarded = discard(target);
    ASSERT_FALSE(discarded);
    EXPECT_EQ(discarded.error().os_code, ERROR_SHARING_VIOLATION);
    EXPECT_EQ(test::read_file(target / "tool.exe"), "previous");
    EXPECT_EQ(beside(), (std::set<std::string>{".veln-installing-1", "Tool"}));
}

TEST(FreeSpace, ReportsTheVolumesSpaceOrTheError) {
    test::TempFolder temp;
    // An existing folder gives a positive byte count, and a missing path gives an error that
    // carries an OS code.
    const auto space = free_space(temp.path());
    ASSERT_TRUE(space) << space.error().display();
    EXPECT_GT(*space, 0u);
    const auto missing = free_space(temp / "absent");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().os_code.has_value());
}

}  // namespace
}  // namespace veln
