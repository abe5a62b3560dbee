/*
 * Checks two folder tools against real files on disk. folder_state is run over a table of folder
 * contents and must sort each into absent, leftover, installed or foreign for the product "Tool".
 * remove_dead_work_folders is run over a parent holding work folders tagged with process ids of an
 * ended process, a running one and this process, and with ill-formed names. Only the ended
 * process's folders may go.
 */
#include "install/install_folder.hpp"

#include <windows.h>
#include <gtest/gtest.h>

#include <functional>

#include "base/process.hpp"
#include "testing/files.hpp"
#include "testing/processes.hpp"

namespace veln {
namespace {

namespace fs = std::filesystem;

// All cases share one target path, and each rebuilds it from nothing. In these cases, leftover
// covers only an empty folder, a lone install.log, or what an uninstall mark naming this product
// left beside it. Any unknown file, another product's name, or a mark that names no product makes
// the folder foreign.
TEST(FolderState, TellsAnInstallFromLeftoversAndForeignFiles) {
    test::TempFolder temp;
    const fs::path target = temp / "Tool";
    const struct {
        const char* name;
        std::function<void()> make;
        FolderState want;
    } cases[] = {
        {"missing", [] {}, FolderState::absent},
        {"empty", [&] { fs::create_directories(target); }, FolderState::leftover},
        {"a failed first install's log", [&] { test::write_file(target / "install.log", "[1] x\n"); },
         FolderState::leftover},
        {"what an uninstall could not delete",
         [&] {
             // The mark's file name and the product in it are written in capitals, and the case
             // still expects leftover. So both are matched whatever their letter case.
             test::write_file(target / "install.log", "[1] x\n");
             test::write_file(target / "bin" / "held.dll", "h");
             test::write_file(target / ".VELN-uninstall-unfinished", "product TOOL\n");
         },
         FolderState::leftover},
        // A run takes over only its own product's remains.
        {"what an uninstall of another product could not delete",
         [&] {
             // The files match the case above, except that the mark names Other. That alone turns
             // leftover into foreign.
             test::write_file(target / "bin" / "held.dll", "h");
             test::write_file(target / ".veln-uninstall-unfinished", "product Other\n");
         },
         FolderState::foreign},
        {"another product's half-uninstalled folder",
         [&] {
             test::write_file(target / "Uninstall Other.exe", "u");
             test::write_file(target / ".veln-uninstall-unfinished", "product Other\n");
         },
         FolderState::foreign},
        {"an uninstall mark that names no product",
         [&] { test::write_file(target / ".veln-uninstall-unfinished", ""); }, FolderState::foreign},
        {"an install's unfinished mark alone", [&] { test::write_file(target / ".veln-install-unfinished", ""); },
         FolderState::foreign},
        {"the mark", [&] { test::write_file(target / "Uninstall Tool.exe", "u"); }, FolderState::installed},
        {"the mark among other files",
         [&] {
             test::write_file(target / "Uninstall Tool.exe", "u");
             test::write_file(target / "bin" / "tool.exe", "t");
         },
         FolderState::installed},
        {"another product's mark", [&] { test::write_file(target / "Uninstall Other.exe", "u"); },
         FolderState::foreign},
        {"the user's files beside a log",
         [&] {
             // One file that is neither log nor mark is enough to make the folder foreign, even
             // beside a log.
             test::write_file(target / "install.log", "[1] x\n");
             test::write_file(target / "photo.jpg", "mine");
         },
         FolderState::foreign},
        {"a folder named like the log", [&] { fs::create_directories(target / "install.log"); }, FolderState::foreign},
        {"a file", [&] { test::write_file(target, "a file"); }, FolderState::foreign},
    };
    // Each case first removes the whole target, so files from the case before cannot change the
    // result. Errors are ignored because the target is often missing already.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove_all(target, ignored);
        c.make();
        const auto state = folder_state(target, "Tool");
        // ASSERT rather than EXPECT, because the next line dereferences the result.
        ASSERT_TRUE(state) << state.error().display();
        EXPECT_EQ(*state, c.want);
    }
    // A missing parent folder still gives absent rather than an error.
    EXPECT_EQ(folder_state(temp / "absent" / "Tool", "Tool"), FolderState::absent) << "no parent either";
}

TEST(WorkFolders, ThoseOfEndedProcessesGo) {
    test::TempFolder parent;
    const auto probe = [](std::vector<std::string> args) {
        ProcessSpec spec;
        spec.program = test::probe_exe();
        spec.args = std::move(args);
        return start_process(spec);
    };
    // The ended process is waited for, so its id belongs to a process that has exited before the
    // cleanup runs.
    auto ended = probe({"exit", "0"});
    ASSERT_TRUE(ended) << ended.error().display();
    ASSERT_EQ(wait_for_exit(ended->process.get()), 0u);
    // This process sleeps until it is terminated after the cleanup, so its id stays live
    // throughout.
    auto running = probe({"sleep"});
    ASSERT_TRUE(running) << running.error().display();
    const std::string dead = std::to_string(ended->pid);
    const std::string live = std::to_string(running->pid);
    // The test's own process is live too, so its folders must survive.
    const std::string own = std::to_string(GetCurrentProcessId());

    // These folders get a nested sub folder, which shows that removal deletes whole trees.
    const std::string removed[] = {".veln-installing-" + dead, ".veln-before-install-" + dead,
                                   ".veln-removing-" + dead};
    // A folder survives in each of these cases: the id belongs to a live process; characters
    // follow or lead the number; the number is empty or beyond the 32-bit range; text stands
    // before the dot; or the prefix is a different one.
    const std::string kept[] = {
        ".veln-installing-" + live,     ".veln-before-install-" + live,
        ".veln-installing-" + own,      ".veln-installing-" + dead + "x",
        ".veln-installing-+" + dead,    ".veln-installing-",
        ".veln-installing-99999999999", "Tool.veln-installing-" + dead,
        ".veln-removing-" + live,       ".veln-old-" + dead,
    };
    for (const auto& name : removed) test::write_file(parent / name / "sub" / "f.txt", "x");
    for (const auto& name : kept) test::write_file(parent / name / "f.txt", "x");

    remove_dead_work_folders(parent.path());
    // The sleeping probe is killed only after the cleanup, so it was alive during it.
    TerminateProcess(running->process.get(), 0);
    for (const auto& name : removed) EXPECT_FALSE(fs::exists(parent / name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(parent / name / "f.txt")) << name;
}

}  // namespace
}  // namespace veln
