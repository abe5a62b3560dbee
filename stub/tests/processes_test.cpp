/*
 * Tests the code that ends the programs running from an install folder: path_key turns a path into
 * a comparison key, runs_inside decides from that key whether a process image lies below the
 * folder, wait_millis turns a deadline into a wait in milliseconds, and close_programs is run
 * against real probe processes. The fixture copies the probe into a temporary Tool folder and a
 * sibling Tool2, starts copies with the argument "sleep", and keeps every child so that TearDown
 * can end whatever survives. A successful close_programs yields whether anything was ended, and
 * each probe it ends exits with code 1.
 */
#include "install/processes.hpp"

#include <windows.h>
#include <gtest/gtest.h>

#include "base/handles.hpp"
#include "base/process.hpp"
#include "base/utf.hpp"
#include "testing/files.hpp"
#include "testing/processes.hpp"

namespace veln {
namespace {

namespace fs = std::filesystem;

TEST(PathKey, NormalisesSeparatorsTrailingBackslashesAndCase) {
    struct Case {
        std::wstring path;
        std::string key;
    };
    const Case cases[] = {
        {L"C:\\Tools\\App", "c:\\tools\\app"},
        {L"C:/Tools/App/", "c:\\tools\\app"},
        {L"C:\\Tools\\App\\\\\\", "c:\\tools\\app"},
        {L"C:\\\u00C4PFEL\\\u03A9\u0130", "c:\\\u00E4pfel\\\u03C9i\u0307"},
        {std::wstring(L"C:\\a") + wchar_t(0xD800) + L"B",
         "c:\\a\xEF\xBF\xBD"
         "b"},
        {L"\\", ""},
        {L"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(path_key(c.path), c.key) << utf8_lossy(c.path);
}

TEST(RunsInside, MatchesProgramsBelowTheFolderOnly) {
    const std::uint32_t self = GetCurrentProcessId();
    // Any pid will do here as long as it differs from GetCurrentProcessId, so that only the last
    // two cases hit the rules for this process.
    const std::uint32_t other = self + 4;
    // The key of this program's own file; an image with this key never counts as inside, whatever
    // its case.
    const std::string own = path_key(L"C:\\Tool\\Uninstall Tool.exe");
    struct Case {
        std::wstring folder;
        ProcessImage image;
        bool inside;
    };
    // Tool2 and Toolbox show that sharing a prefix is not enough: the folder must be followed by a
    // separator, and the folder's own path does not count either.
    const Case cases[] = {
        {L"C:\\Tool", {other, L"C:\\Tool\\tool.exe"}, true},
        {L"C:\\Tool", {other, L"C:\\Tool\\bin\\x64\\helper.exe"}, true},
        {L"c:/tool/", {other, L"C:\\TOOL\\Tool.exe"}, true},
        {L"C:\\Tool\\", {other, L"c:\\tool\\tool.exe"}, true},
        {L"C:\\Tool", {other, L"C:\\Tool2\\tool.exe"}, false},
        {L"C:\\Tool", {other, L"C:\\Toolbox\\tool.exe"}, false},
        {L"C:\\Tool", {other, L"C:\\Tool"}, false},
        {L"C:\\Tool", {other, L"D:\\Tool\\tool.exe"}, false},
        // Compared as text: another spelling of the same folder does not match.
        {L"C:\\PROGRA~1\\Tool", {other, L"C:\\Program Files\\Tool\\tool.exe"}, false},
        {L"\\\\?\\C:\\Tool", {other, L"C:\\Tool\\tool.exe"}, false},
        // This process, and other processes of this program's own file.
        {L"C:\\Tool", {self, L"C:\\Tool\\tool.exe"}, false},
        {L"C:\\Tool", {other, L"c:\\tool\\uninstall tool.exe"}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(runs_inside(own, c.folder, c.image), c.inside)
            << utf8_lossy(c.folder) << " / " << path_text(c.image.path) << " / " << c.image.pid;
}

TEST(WaitMillis, CountsDownToZeroAndCapsAtDwordMax) {
    using namespace std::chrono;
    const steady_clock::time_point now{seconds(1000)};
    // 1999 microseconds gives 1, so a part of a millisecond is dropped rather than rounded up.
    EXPECT_EQ(wait_millis(now + milliseconds(1500), now), 1500u);
    EXPECT_EQ(wait_millis(now + microseconds(1999), now), 1u);
    EXPECT_EQ(wait_millis(now, now), 0u);
    // A deadline that has passed gives 0, not an underflowed huge value.
    EXPECT_EQ(wait_millis(now - seconds(3), now), 0u);
    // A year is more than a DWORD of milliseconds holds, so the result is capped at 4294967295.
    EXPECT_EQ(wait_millis(now + hours(24 * 365), now), 4294967295u);
}

// An install folder "Tool" and a sibling "Tool2", each with copies of the
// probe; every started process is kept so that the test can see how it ended.
class CloseProgramsTest : public ::testing::Test {
protected:
    test::TempFolder temp;
    const fs::path tool = temp / "Tool";
    std::vector<ChildProcess> children;

    fs::path place(std::string_view rel) {
        const fs::path path = temp / rel;
        fs::create_directories(path.parent_path());
        // Copies only when the file is missing, so several runs of one path share one file.
        if (!fs::exists(path)) fs::copy_file(test::probe_exe(), path);
        return path;
    }
    HANDLE run(std::string_view rel) {
        ProcessSpec spec;
        spec.program = place(rel);
        spec.args = {"sleep"};
        spec.creation_flags = CREATE_NO_WINDOW;
        auto child = start_process(spec);
        if (!child) {
            ADD_FAILURE() << child.error().display();
            return nullptr;
        }
        children.push_back(std::move(*child));
        // The handle stays owned by children, which keeps it valid until TearDown.
        return children.back().process.get();
    }
    static bool running(HANDLE process) { return WaitForSingleObject(process, 0) == WAIT_TIMEOUT; }
    static DWORD exit_code(HANDLE process) {
        DWORD code = 0;
        // Waits up to 5 s first, so that a process that is still ending is not read as still
        // running.
        WaitForSingleObject(process, 5000);
        GetExitCodeProcess(process, &code);
        return code;
    }
    void TearDown() override {
        // Ends every kept child, whether or not an assertion failed, so no probe outlives the
        // test.
        for (ChildProcess& child : children) TerminateProcess(child.process.get(), 0);
    }
};

TEST_F(CloseProgramsTest, NothingRunningEndsNothing) {
    place("Tool\\app.exe");
    const HANDLE sibling = run("Tool2\\app.exe");
    // Only the sibling runs, so the result is false, meaning nothing was ended.
    const auto closed = close_programs(tool);
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_FALSE(*closed);
    EXPECT_TRUE(running(sibling));
}

TEST_F(CloseProgramsTest, EndsEveryProgramBelowTheFolderButNotTheSiblings) {
    const HANDLE first = run("Tool\\app.exe");
    const HANDLE second = run("Tool\\app.exe");
    const HANDLE nested = run("Tool\\sub\\helper.exe");
    const HANDLE sibling = run("Tool2\\app.exe");
    // The folder as a user might write it: other case, "/" separators, a
    // trailing separator.
    std::string written = path_text(tool);
    // Changes only ASCII letters and separators, byte by byte; the key comparison must still find
    // the same folder.
    for (char& c : written) c = c == '\\' ? '/' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto closed = close_programs(path_from_utf8(written + "/"));
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_TRUE(*closed);
    for (const HANDLE ended : {first, second, nested}) EXPECT_EQ(exit_code(ended), 1u);
    EXPECT_TRUE(running(sibling));
}

TEST_F(CloseProgramsTest, LeavesCopiesOfTheSetupProgramAlone) {
    // As if this process ran from Tool\setup.exe: other processes of that
    // file (a non-elevated parent) stay.
    const fs::path setup = place("Tool\\setup.exe");
    const HANDLE parent = run("Tool\\setup.exe");
    const HANDLE product = run("Tool\\app.exe");
    // The setup program's key is passed as the program's own file, so its running copy is skipped
    // while app.exe is ended.
    const auto closed = close_programs(tool, path_key(setup), close_limit);
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_TRUE(*closed);
    EXPECT_TRUE(running(parent));
    EXPECT_EQ(exit_code(product), 1u);
}

TEST_F(CloseProgramsTest, AProcessThatCannotBeEndedIsReported) {
    // Everyone may query and wait for it; nobody may terminate it.
    const fs::path guarded = place("Tool\\guarded.exe");
    children.push_back(test::start_unstoppable(guarded, {"sleep"}));
    const HANDLE stubborn = children.back().process.get();
    const HANDLE later = run("Tool\\z\\later.exe");

    const auto closed = close_programs(tool);
    ASSERT_FALSE(closed);
    // The error names the process that would not end and the 10 s limit.
    EXPECT_EQ(closed.error(),
              path_text(guarded) + " is still running and did not close within 10 s. Close it, then try again.");
    EXPECT_TRUE(running(stubborn));
    // The processes after it in the list are still ended.
    EXPECT_EQ(exit_code(later), 1u);
}

}  // namespace
}  // namespace veln
