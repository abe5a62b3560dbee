/*
 * Tests folder and file creation. The first test builds a 400-level path on a thread with a 64 KiB
 * stack, so a create_folders that recursed once per level would crash instead of passing. It then
 * checks a repeated call and creation below a file. The second test writes through File and reads
 * back to check that create truncates a file that is already there.
 */
#include "base/file.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "testing/files.hpp"

#ifdef _WIN32
#include <windows.h>

#include "base/remove_tree.hpp"
#else
#include <pthread.h>
#endif

namespace veln {
namespace {

namespace fs = std::filesystem;

// Runs `work` on a thread with a small stack: a recursion once per folder
// level would overflow it.
void on_small_stack(const std::function<void()>& work) {
    // This is 64 KiB. On Windows, the flag passed below makes it the reserved size of the stack,
    // not only the part committed at the start.
    constexpr std::size_t stack = 64 << 10;
    // Both thread APIs take a void pointer. The function is only called through it, and the thread
    // is joined before `work` goes out of scope.
    auto* arg = const_cast<std::function<void()>*>(&work);
#ifdef _WIN32
    HANDLE thread = CreateThread(
        nullptr, stack,
        [](void* p) -> DWORD {
            (*static_cast<std::function<void()>*>(p))();
            return 0;
        },
        arg, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    // On failure ASSERT_ records the error and returns from this void function, so `work` never
    // runs.
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
#else
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stack);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* p) -> void* {
                      (*static_cast<std::function<void()>*>(p))();
                      return nullptr;
                  },
                  arg),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
#endif
}

TEST(CreateFolders, MakesEveryMissingLevelOfADeepPath) {
    const test::TempFolder temp;
    const fs::path dir = temp / "made";
    fs::path deep = dir;
    // 400 levels of "d" put the path well over the 260 characters of MAX_PATH.
    for (int i = 0; i < 400; ++i) deep /= "d";
    IoResult<void> made;
    on_small_stack([&] { made = create_folders(deep); });
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_TRUE(fs::is_directory(deep));
    // Again, with everything there, and below a file, which it cannot be.
    EXPECT_TRUE(create_folders(deep));
    ASSERT_TRUE(File::create(dir / "file"));
    // A file stands where a folder is needed, so the call fails and the error carries the
    // operating system's code.
    const auto below_file = create_folders(dir / "file" / "sub");
    EXPECT_FALSE(below_file);
    EXPECT_TRUE(!below_file && below_file.error().os_code.has_value());
#ifdef _WIN32
    // MinGW's std::filesystem stops at MAX_PATH.
    EXPECT_TRUE(remove_tree(dir));
#endif
}

TEST(CreateFile, MakesANewFileOrTruncatesTheOneThere) {
    const test::TempFolder temp;
    const fs::path& dir = temp.path();
    // A failure at any step comes back as text naming that step, so a mismatch shows where it went
    // wrong. On success the lambda returns the bytes read back.
    const auto written = [&](std::string_view text) -> std::string {
        auto file = File::create(dir / "f");
        if (!file) return "create: " + file.error().display();
        if (auto put = file->write_all({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}); !put)
            return "write: " + put.error().display();
        if (auto closed = file->close(); !closed) return "close: " + closed.error().display();
        std::string content(static_cast<std::size_t>(fs::file_size(dir / "f")), '\0');
        auto in = File::open_read(dir / "f");
        if (!in) return "open: " + in.error().display();
        if (auto got = in->read_full({reinterpret_cast<std::uint8_t*>(content.data()), content.size()}); !got)
            return "read: " + got.error().display();
        return content;
    };
    EXPECT_EQ(written("a longer first text"), "a longer first text");
    // The shorter text after the longer one checks truncation: without truncation the read would
    // give "shortger first text".
    EXPECT_EQ(written("short"), "short");
    // An empty text leaves a file of size 0, and the read is of zero bytes.
    EXPECT_EQ(written(""), "");
    // A folder of that name is not a file to truncate.
    ASSERT_TRUE(create_folders(dir / "sub"));
    EXPECT_FALSE(File::create(dir / "sub"));
}

}  // namespace
}  // namespace veln
