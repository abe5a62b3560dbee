#include "base/remove_tree.hpp"

#include <windows.h>
#include <gtest/gtest.h>

#include "base/handles.hpp"
#include "testing/files.hpp"

namespace veln {
namespace {

// Links cannot be made under Wine 8 (CreateSymbolicLinkW reports success and
// makes nothing, mklink /J fails), so the decision is tested on its own.
TEST(RemoveAs, DescendsOnlyIntoFoldersThatAreNoNameSurrogates) {
    constexpr std::uint32_t folder = FILE_ATTRIBUTE_DIRECTORY;
    constexpr std::uint32_t reparse = FILE_ATTRIBUTE_REPARSE_POINT;
    struct Case {
        std::uint32_t attributes;
        std::uint32_t tag;
        RemoveAs expected;
    };
    const Case cases[] = {
        {FILE_ATTRIBUTE_NORMAL, 0, RemoveAs::file},
        {FILE_ATTRIBUTE_READONLY, 0, RemoveAs::file},
        {folder, 0, RemoveAs::folder},
        {folder | FILE_ATTRIBUTE_READONLY, 0, RemoveAs::folder},
        {folder | reparse, IO_REPARSE_TAG_SYMLINK, RemoveAs::folder_link},
        {folder | reparse, IO_REPARSE_TAG_MOUNT_POINT, RemoveAs::folder_link},
        // A Unix symbolic link as Wine shows it.
        {folder | reparse, 0, RemoveAs::folder_link},
        // Any tag with the name-surrogate bit, known or not.
        {folder | reparse, 0x20000000u | 0x1234u, RemoveAs::folder_link},
        // Reparse folders that stand for themselves (deduplication, cloud
        // placeholders) are ordinary folders.
        {folder | reparse, 0x80000013u, RemoveAs::folder},
        {folder | reparse, 0x9000001Au, RemoveAs::folder},
        // The tag alone never makes a link of an entry without the attribute.
        {folder, IO_REPARSE_TAG_SYMLINK, RemoveAs::folder},
        {reparse, IO_REPARSE_TAG_SYMLINK, RemoveAs::file},
        {reparse, IO_REPARSE_TAG_MOUNT_POINT, RemoveAs::file},
    };
    for (const Case& c : cases)
        EXPECT_EQ(remove_as(c.attributes, c.tag), c.expected) << std::hex << c.attributes << " " << c.tag;
}

void make_read_only(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), attributes | FILE_ATTRIBUTE_READONLY));
}

TEST(RemoveTree, RemovesNestedFoldersWithReadOnlyFiles) {
    test::TempFolder temp;
    const auto root = temp / "tree";
    test::write_file(root / "a.txt", "a");
    test::write_file(root / "sub" / "b.txt", "b");
    test::write_file(root / "sub" / "deeper" / "c.txt", "c");
    std::filesystem::create_directories(root / "empty");
    make_read_only(root / "a.txt");
    make_read_only(root / "sub" / "deeper" / "c.txt");
    make_read_only(root / "sub" / "deeper");

    const auto removed = remove_tree(root);
    ASSERT_TRUE(removed) << removed.error().display();
    EXPECT_FALSE(std::filesystem::exists(root));
}

TEST(RemoveTree, RemovesADeepTreeOnASmallStack) {
    test::TempFolder temp;
    std::filesystem::path deep = temp / "deep";
    for (int i = 0; i < 400; ++i) deep /= "d";
    std::filesystem::create_directories(deep);
    test::write_file(deep / "f.txt", "f");
    // On a small stack. Under Wine, which refuses paths of 2,000 characters,
    // a recursion per level also passes at this depth: there the test shows
    // only that a deep tree goes (create_folders' test proves its loop
    // natively).
    struct Work {
        std::filesystem::path root;
        IoResult<void> removed;
    } work{temp / "deep", {}};
    HANDLE thread = CreateThread(
        nullptr, 64 << 10,
        [](void* p) -> DWORD {
            auto& w = *static_cast<Work*>(p);
            w.removed = remove_tree(w.root);
            return 0;
        },
        &work, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    ASSERT_TRUE(work.removed) << work.removed.error().display();
    EXPECT_FALSE(std::filesystem::exists(temp / "deep"));
}

TEST(RemoveTree, RemovesASingleFileAndAcceptsATrailingSeparator) {
    test::TempFolder temp;
    test::write_file(temp / "one.txt", "1");
    ASSERT_TRUE(remove_tree(temp / "one.txt"));
    EXPECT_FALSE(std::filesystem::exists(temp / "one.txt"));

    test::write_file(temp / "dir" / "x", "x");
    ASSERT_TRUE(remove_tree(std::filesystem::path((temp / "dir").native() + L"\\")));
    EXPECT_FALSE(std::filesystem::exists(temp / "dir"));
}

TEST(RemoveTree, MissingPathIsNotFound) {
    test::TempFolder temp;
    const auto removed = remove_tree(temp / "absent");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().kind, ErrorKind::not_found);
}

TEST(RemoveTree, AnOpenFileStopsOnlyItselfAndItsFolders) {
    test::TempFolder temp;
    const auto root = temp / "tree";
    test::write_file(root / "held" / "open.txt", "busy");
    test::write_file(root / "held" / "other.txt", "x");
    test::write_file(root / "free" / "f.txt", "x");
    test::write_file(root / "z.txt", "x");
    // Open without FILE_SHARE_DELETE: Windows and Wine both refuse the delete.
    const UniqueFile open(CreateFileW((root / "held" / "open.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(open);

    const auto removed = remove_tree(root);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().os_code, ERROR_SHARING_VIOLATION);
    EXPECT_TRUE(std::filesystem::exists(root / "held" / "open.txt"));
    EXPECT_FALSE(std::filesystem::exists(root / "held" / "other.txt"));
    EXPECT_FALSE(std::filesystem::exists(root / "free"));
    EXPECT_FALSE(std::filesystem::exists(root / "z.txt"));
}

TEST(UniqueResource, ClosesOnResetAndPassesOwnershipOnMove) {
    UniqueHandle first(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(first);
    const HANDLE raw = first.get();
    UniqueHandle second = std::move(first);
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), raw);
    DWORD flags = 0;
    EXPECT_TRUE(GetHandleInformation(raw, &flags));
    second.reset();
    EXPECT_FALSE(GetHandleInformation(raw, &flags));

    // INVALID_HANDLE_VALUE is the empty file handle, not NULL.
    const UniqueFile none(CreateFileW(L"C:\\no\\such\\file", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_FALSE(none);
    EXPECT_EQ(none.get(), INVALID_HANDLE_VALUE);
}

}  // namespace
}  // namespace veln
