// The webview runtime check: its registry detection, and the bootstrapper
// run from the payload, with a stand-in that registers the runtime or ends
// with a chosen code.
#include "main/webview2.hpp"

#include <windows.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "archive/archive.hpp"
#include "base/io_error.hpp"
#include "base/system_folders.hpp"
#include "base/utf.hpp"
#include "install/processes.hpp"
#include "registration/registry.hpp"
#include "startup_support.hpp"
#include "testing/archives.hpp"
#include "testing/files.hpp"
#include "testing/processes.hpp"

namespace veln {
namespace {

namespace fs = std::filesystem;

// The exact text expected when the runtime is absent and the payload has no bootstrapper; tests
// compare whole strings, so its wording must match the code's.
const std::string missing_message =
    "Setup needs the Microsoft Edge WebView2 Runtime, which is not installed on this PC. Install it from "
    "https://developer.microsoft.com/microsoft-edge/webview2/, then run Setup again.";

// Wraps the reason the code reports, e.g. "it is still missing afterwards" when the bootstrapper
// exits 0 yet nothing is registered.
std::string install_failed(std::string_view why) {
    return "Setup could not install the Microsoft Edge WebView2 Runtime it needs: " + std::string(why) +
           ". Check that this PC is online, or install it from "
           "https://developer.microsoft.com/microsoft-edge/webview2/, then run Setup again.";
}

// The per-process folder under the temporary folder where the check is expected to unpack the
// bootstrapper; the pid in its name keeps parallel test processes apart.
fs::path work_folder(DWORD pid = GetCurrentProcessId()) {
    return fs::path(temp_folder()->native()) / ("veln-webview2-" + std::to_string(pid));
}

// In the fixture, `runtime` sets or clears a version at one of three places the detection reads,
// and `folder` holds the installer and the bootstrapper's log.
class WebView2 : public ::testing::Test {
protected:
    test::RuntimeRegistration runtime;
    test::TempFolder folder;
    const fs::path log = folder / "bootstrap.log";

    // The bootstrapper writes its command line, its own path and its current folder to this file,
    // so a test sees whether and how it ran.
    void SetUp() override { SetEnvironmentVariableW(L"VELN_TEST_BOOTSTRAP_LOG", log.c_str()); }
    void TearDown() override {
        // Clearing both variables and the work folder keeps one test's settings and leftovers from
        // changing the next; errors are ignored since most tests expect the folder gone already.
        SetEnvironmentVariableW(L"VELN_TEST_BOOTSTRAP_LOG", nullptr);
        SetEnvironmentVariableW(L"VELN_TEST_BOOTSTRAP", nullptr);
        std::error_code ignored;
        fs::remove_all(work_folder(), ignored);
    }

    // An installer whose payload carries the member given, if any.
    Archive installer(std::optional<test::Member> setup) {
        // A minimal config and one payload file; the optional bootstrapper member goes after them.
        std::vector<test::Member> members = {{"config.toml", "product = \"Web Test\"\n", {}},
                                             {"payload/app.exe", "app", {}}};
        if (setup) members.push_back(*setup);
        test::write_installer(folder / "setup.exe", members);
        auto opened = Archive::open(folder / "setup.exe");
        EXPECT_TRUE(opened && *opened);
        return std::move(**opened);
    }
    Archive with_stand_in(const wchar_t* action) {
        // Read by the bootstrapper when it runs: "register" registers the runtime, and a number
        // becomes its exit code.
        SetEnvironmentVariableW(L"VELN_TEST_BOOTSTRAP", action);
        // The member is copied from the built program in the test binaries' folder rather than
        // given as bytes.
        return installer(test::Member{"webview2-setup.exe", {}, test::bin_folder() / "webview2_setup.exe"});
    }
    // Something in the work folder's place: any step that makes or removes
    // the work folder would fail on it or take it away.
    void block_work_folder() { test::write_file(work_folder(), "left over"); }
    // True only while the file from block_work_folder still holds its text, so nothing made or
    // removed the work folder.
    bool work_folder_blocked() { return test::read_file(work_folder()) == "left over"; }
};

TEST_F(WebView2, PresentWhenAnyPlaceHoldsARealVersion) {
    const struct {
        std::size_t place;
        const char* version;
        bool present;
    } cases[] = {
        {0, "120.0.2210.91", true},
        {1, "120.0.2210.91", true},
        {2, "120.0.2210.91", true},
        {0, "0.0.0.0", false},
        {1, "", false},
        {2, "0.0.0.0", false},
    };
    // Nothing is registered at the start, and each case clears what it set.
    EXPECT_FALSE(webview2_present());
    for (const auto& c : cases) {
        runtime.set(c.place, c.version);
        EXPECT_EQ(webview2_present(), c.present) << c.place << " " << c.version;
        runtime.clear();
    }
    // A placeholder in one place does not hide a real version in another.
    runtime.set(2, "0.0.0.0");
    runtime.set(0, "119.0.1.0");
    EXPECT_TRUE(webview2_present());
}

TEST_F(WebView2, PresentRuntimeTouchesNothing) {
    for (std::size_t place = 0; place < 3; ++place) {
        runtime.set(place, "120.0.2210.91");
        block_work_folder();
        // Even with a bootstrapper told to fail with 255, a present runtime must give no problem,
        // without touching the work folder or starting anything.
        auto archive = with_stand_in(L"255");
        EXPECT_EQ(webview2_problem(archive), std::nullopt);
        EXPECT_TRUE(work_folder_blocked()) << place;
        EXPECT_FALSE(fs::exists(log)) << "the bootstrapper ran";
        runtime.clear();
    }
}

// Without a bootstrapper member the check only reports the missing runtime and leaves the blocked
// work folder as it was.
TEST_F(WebView2, MissingWithoutBootstrapperGivesTheFirstMessage) {
    block_work_folder();
    auto archive = installer(std::nullopt);
    EXPECT_EQ(webview2_problem(archive), missing_message);
    EXPECT_TRUE(work_folder_blocked());
}

TEST_F(WebView2, BootstrapperOutcomes) {
    const struct {
        const wchar_t* action;
        std::optional<std::string> problem;
    } cases[] = {
        {L"register", std::nullopt},
        {L"255", install_failed("Microsoft's installer failed (exit code 0xff)")},
        {L"3221225477", install_failed("Microsoft's installer failed (exit code 0xc0000005)")},
        {L"0", install_failed("it is still missing afterwards")},
    };
    // The name the bootstrapper is expected to have in the work folder.
    const fs::path program = work_folder() / "MicrosoftEdgeWebview2Setup.exe";
    wchar_t current[MAX_PATH] = {};
    // The child should inherit this process's current folder, logged as its third line.
    GetCurrentDirectoryW(MAX_PATH, current);
    for (const auto& c : cases) {
        auto archive = with_stand_in(c.action);
        // "register" gives no problem; 255 and 3221225477 show in hex as 0xff and 0xc0000005; 0
        // still fails, because the runtime is checked again afterwards.
        EXPECT_EQ(webview2_problem(archive), c.problem) << utf8_lossy(c.action);
        // Started from the work folder with its two arguments, in this
        // process's current folder; the folder is gone afterwards.
        EXPECT_EQ(test::read_file(log), "\"" + path_text(program) + "\" /silent /install\n" + path_text(program) +
                                            "\n" + utf8_lossy(current) + "\n");
        EXPECT_FALSE(fs::exists(work_folder()));
        // Removing the log and clearing the registration keep each case independent of the one
        // before.
        fs::remove(log);
        runtime.clear();
    }
}

// A leftover folder is not reused: making the work folder fails with already-exists, which ends
// the attempt before the bootstrapper runs, yet the folder is still removed.
TEST_F(WebView2, LeftoverWorkFolderIsRemovedAndQuoted) {
    test::write_file(work_folder() / "old.txt", "old");
    auto archive = with_stand_in(L"register");
    EXPECT_EQ(webview2_problem(archive), install_failed(IoError::os(ERROR_ALREADY_EXISTS).display()));
    EXPECT_FALSE(fs::exists(work_folder()));
    EXPECT_FALSE(fs::exists(log)) << "the bootstrapper ran";
    EXPECT_FALSE(webview2_present());
}

TEST_F(WebView2, BootstrapperThatCannotStart) {
    // Bytes that are no program fail to start. The os error text varies, so only the prefix and
    // the " (os error " marker are checked.
    auto archive = installer(test::Member{"webview2-setup.exe", "not a program", {}});
    const auto problem = webview2_problem(archive);
    ASSERT_TRUE(problem);
    const std::string prefix = "Setup could not install the Microsoft Edge WebView2 Runtime it needs: ";
    EXPECT_EQ(problem->substr(0, prefix.size()), prefix);
    EXPECT_NE(problem->find(" (os error "), std::string::npos) << *problem;
    EXPECT_FALSE(fs::exists(work_folder()));
}

}  // namespace
}  // namespace veln
