#include "install/swap.hpp"

#include <windows.h>
#include <gtest/gtest.h>

#include "base/handles.hpp"
#include "support.hpp"

namespace veln {
namespace {

namespace fs = std::filesystem;

// An install folder "Tool" and a staging folder beside it.
class SwapTest : public ::testing::Test {
protected:
    test::TempFolder temp;
    const fs::path target = temp / "Tool";
    const fs::path staging = temp / ".veln-installing-1";
    const fs::path old = temp / "Tool.old";

    void SetUp() override { test::write_file(staging / "tool.exe", "new"); }
    void install_previous() { test::write_file(target / "tool.exe", "previous"); }

    // Holds a handle on the folder itself without FILE_SHARE_DELETE (what
    // makes a rename fail under Wine, which renames folders with open files
    // inside) while the swap runs.
    void expect_refused_while_held(const fs::path& folder) {
        const UniqueFile held(CreateFileW(folder.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        ASSERT_TRUE(held);
        const auto swapped = swap_in(target, staging);
        ASSERT_FALSE(swapped);
        EXPECT_EQ(swapped.error().os_code, ERROR_SHARING_VIOLATION);
    }
};

TEST(OldFolder, AppendsToTheWholeText) {
    EXPECT_EQ(old_folder(L"C:\\Program Files\\Tool"), fs::path(L"C:\\Program Files\\Tool.old"));
    EXPECT_EQ(old_folder(L"C:\\Apps\\Tool.v2"), fs::path(L"C:\\Apps\\Tool.v2.old"));
    // Beside the folder, never inside it.
    EXPECT_EQ(old_folder(L"C:\\Apps\\Tool\\"), fs::path(L"C:\\Apps\\Tool.old"));
}

TEST_F(SwapTest, FreshTargetTakesTheStagingFolder) {
    const auto swapped = swap_in(target, staging);
    ASSERT_TRUE(swapped) << swapped.error().display();
    EXPECT_EQ(*swapped, std::nullopt);
    EXPECT_EQ(test::read_file(target / "tool.exe"), "new");
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_FALSE(fs::exists(old));
}

TEST_F(SwapTest, ExistingTargetIsKeptAsideAsTheOldFolder) {
    install_previous();
    const auto swapped = swap_in(target, staging);
    ASSERT_TRUE(swapped) << swapped.error().display();
    EXPECT_EQ(*swapped, old);
    EXPECT_EQ(test::read_file(target / "tool.exe"), "new");
    EXPECT_EQ(test::read_file(old / "tool.exe"), "previous");
    EXPECT_FALSE(fs::exists(staging));
}

TEST_F(SwapTest, StaleOldFolderIsDeletedFirst) {
    install_previous();
    test::write_file(old / "stale" / "leftover.txt", "stale");
    const auto swapped = swap_in(target, staging);
    ASSERT_TRUE(swapped) << swapped.error().display();
    EXPECT_EQ(test::read_file(old / "tool.exe"), "previous");
    EXPECT_FALSE(fs::exists(old / "stale"));
}

TEST_F(SwapTest, FileOpenInStaleOldFolderStopsTheSwap) {
    install_previous();
    test::write_file(old / "held.txt", "stale");
    const UniqueFile held(
        CreateFileW((old / "held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    const auto swapped = swap_in(target, staging);
    ASSERT_FALSE(swapped);
    EXPECT_EQ(swapped.error().os_code, ERROR_SHARING_VIOLATION);
    // The current install stays in place, the staging folder untouched.
    EXPECT_EQ(test::read_file(target / "tool.exe"), "previous");
    EXPECT_EQ(test::read_file(staging / "tool.exe"), "new");
}

TEST_F(SwapTest, TargetThatCannotMoveStaysInPlace) {
    install_previous();
    expect_refused_while_held(target);
    EXPECT_EQ(test::read_file(target / "tool.exe"), "previous");
    EXPECT_EQ(test::read_file(staging / "tool.exe"), "new");
    EXPECT_FALSE(fs::exists(old));
}

TEST_F(SwapTest, StagingThatCannotMovePutsThePreviousInstallBack) {
    install_previous();
    expect_refused_while_held(staging);
    EXPECT_EQ(test::read_file(target / "tool.exe"), "previous");
    EXPECT_FALSE(fs::exists(old));
}

TEST_F(SwapTest, FreshTargetWithStagingThatCannotMove) {
    expect_refused_while_held(staging);
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(SwapTest, RollBackRestoresThePreviousInstall) {
    install_previous();
    const auto swapped = swap_in(target, staging);
    ASSERT_TRUE(swapped && *swapped);
    roll_back(target, *swapped);
    EXPECT_EQ(test::read_file(target / "tool.exe"), "previous");
    EXPECT_FALSE(fs::exists(old));
}

TEST_F(SwapTest, RollBackOfAFreshInstallLeavesNoFolder) {
    ASSERT_TRUE(swap_in(target, staging));
    roll_back(target, std::nullopt);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(old));
}

TEST_F(SwapTest, RollBackThatCannotDeleteKeepsTheOldName) {
    install_previous();
    const auto swapped = swap_in(target, staging);
    ASSERT_TRUE(swapped && *swapped);
    const UniqueFile held(
        CreateFileW((target / "tool.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    roll_back(target, *swapped);
    EXPECT_EQ(test::read_file(target / "tool.exe"), "new");
    EXPECT_EQ(test::read_file(old / "tool.exe"), "previous");
}

TEST(FreeSpace, ReportsTheVolumesSpaceOrTheError) {
    test::TempFolder temp;
    const auto space = free_space(temp.path());
    ASSERT_TRUE(space) << space.error().display();
    EXPECT_GT(*space, 0u);
    const auto missing = free_space(temp / "absent");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().os_code.has_value());
}

}  // namespace
}  // namespace veln
