// The failure box, read under a display: its caption, text and icon, and
// that --silent shows none.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "base/utf.hpp"
#include "main/exits.hpp"
#include "run_stub.hpp"

namespace veln {
namespace {

using namespace std::chrono_literals;

// What wait_for_box found: the box window, its message text, and the first icon a child control
// reports (null when none does).
struct Box {
    HWND window = nullptr;
    std::string text;
    HICON icon = nullptr;
};

// Passed to EnumWindows through its LPARAM: pid is the process to match, found is set by the
// callback to the first matching window and stays null otherwise.
struct Search {
    DWORD pid;
    HWND found = nullptr;
};

// The message box with the caption "Setup" of the given process.
HWND find_box(DWORD pid) {
    // Enumerates every top-level window; a window counts only when its owner process, its class
    // (the dialog class "#32770") and its caption all match, and the callback returns FALSE to
    // stop at the first such window.
    Search search{pid};
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(param);
            // Buffers of 16 characters truncate longer names, which then cannot equal "Setup".
            wchar_t cls[16] = {}, caption[16] = {};
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            GetClassNameW(window, cls, 16);
            GetWindowTextW(window, caption, 16);
            if (owner == s.pid && std::wstring_view(cls) == L"#32770" && std::wstring_view(caption) == L"Setup") {
                s.found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Polls every 50 ms until a box of the process appears or the sleeps add up to the limit, so 20s
// allows up to 400 searches; gives nullopt when none appeared.
std::optional<Box> wait_for_box(DWORD pid, std::chrono::milliseconds limit) {
    for (auto waited = 0ms; waited < limit; waited += 50ms) {
        if (HWND window = find_box(pid)) {
            // The icon starts null and is filled only by the child enumeration below.
            Box box{window, {}};
            wchar_t text[512] = {};
            GetDlgItemTextW(window, 0xFFFF, text, 512);
            box.text = utf8_lossy(text);
            // The icon sits in a static control; handles are only comparable in-process.
            EnumChildWindows(
                window,
                [](HWND child, LPARAM param) -> BOOL {
                    // The first child that answers STM_GETICON with a handle wins; enumeration
                    // stops there.
                    if (auto icon = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0))) {
                        *reinterpret_cast<HICON*>(param) = icon;
                        return FALSE;
                    }
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(&box.icon));
            return box;
        }
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

// Posted, so the test does not wait on the box's thread; IDOK closes the box and lets the blocked
// caller or child go on.
void press_ok(HWND box) { PostMessageW(box, WM_COMMAND, IDOK, 0); }

// The folder of prebuilt installers, taken from the VELN_INSTALLERS environment variable.
std::filesystem::path installers() { return std::getenv("VELN_INSTALLERS"); }
std::filesystem::path stub() { return installers() / "nopayload.exe"; }

TEST(FailureBox, HasCaptionTextAndErrorIcon) {
    // show_error blocks until the box is closed, so it runs on its own thread while this one finds
    // and closes the box.
    std::thread shower([] { show_error("Something went wrong.\nFix it, then try again."); });
    const auto box = wait_for_box(GetCurrentProcessId(), 20s);
    ASSERT_TRUE(box) << "no box appeared";
    EXPECT_EQ(box->text, "Something went wrong.\nFix it, then try again.");
    EXPECT_EQ(box->icon, LoadIconW(nullptr, IDI_ERROR));
    press_ok(box->window);
    shower.join();
}

TEST(FailureBox, StubWithoutPayloadShowsItsMessage) {
    // "--Silent" differs in case and "--silent=1" carries more: neither is the switch.
    for (const wchar_t* arguments : {L"", L"--Silent --silent=1"}) {
        // A fresh child per argument set, so each run is searched and awaited by its own process
        // id.
        test::Child child;
        ASSERT_TRUE(test::start(child, stub(), arguments));
        const auto box = wait_for_box(child.info.dwProcessId, 30s);
        ASSERT_TRUE(box) << "no box appeared";
        EXPECT_EQ(box->text, "This installer carries no files.");
        // A zero wait gives nullopt while the child still runs, proving it waits on the box.
        EXPECT_EQ(child.exit_code(0ms), std::nullopt) << "the box blocks until closed";
        press_ok(box->window);
        // Exit code 1 is expected only after OK is pressed.
        EXPECT_EQ(child.exit_code(30s), 1u);
    }
}

// The per-user registration of the webview runtime, which window runs test for.
constexpr wchar_t runtime_key[] = L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// With present, writes the text value "pv" under the key; without, deletes the whole key tree, so
// a missing key is fine either way.
void register_runtime(bool present) {
    if (!present) {
        RegDeleteTreeW(HKEY_CURRENT_USER, runtime_key);
        return;
    }
    const std::wstring version = L"120.0.2210.91";
    RegSetKeyValueW(HKEY_CURRENT_USER, runtime_key, L"pv", REG_SZ, version.c_str(),
                    static_cast<DWORD>((version.size() + 1) * sizeof(wchar_t)));
}

// Each case registers or removes the runtime before starting, since plain.exe gives a different
// message depending on that registration.
TEST(FailureBox, StartupRefusalsShowTheirMessage) {
    const struct {
        const char* installer;
        const wchar_t* arguments;
        bool runtime;
        const char* message;
    } cases[] = {
        {"badconfig.exe", L"", true,
         "config.toml: line 6: unknown field `colour`, expected one of `product`, `version`, `publisher`, `icon`, "
         "`scope`, `target`, `main_exe`, `payload`, `theme`, `close_running`, `launch_at_finish`, "
         "`webview2_bootstrapper`, `window`, `shortcuts`, `run`, `remove_registry_value`, `firewall`, `sign`"},
        {"hostile-config-huge.exe", L"", true, "config.toml: must be at most 1 MiB, got 268435456 bytes"},
        {"hostile-config-understated.exe", L"", true, "deflate data longer than the stated size"},
        {"uninstaller.exe", L"", true,
         "This is the uninstaller of Sample. Remove Sample from Settings > Apps > Installed apps."},
        {"plain.exe", L"", false,
         "Setup needs the Microsoft Edge WebView2 Runtime, which is not installed on this PC. Install it from "
         "https://developer.microsoft.com/microsoft-edge/webview2/, then run Setup again."},
        {"plain.exe", L"", true,
         "Setup could not open its window: no webview host: VELN_WEBVIEW_HOST and VELN_WEBVIEW_TOKEN are not set"},
        {"plain.exe", L"--uninstall", false, "Sample is not installed."},
    };
    // A failed ASSERT returns from the test at once, skipping the later cases and the final
    // runtime removal.
    for (const auto& c : cases) {
        register_runtime(c.runtime);
        test::Child child;
        ASSERT_TRUE(test::start(child, installers() / c.installer, c.arguments));
        const auto box = wait_for_box(child.info.dwProcessId, 30s);
        ASSERT_TRUE(box) << c.installer << ": no box appeared";
        EXPECT_EQ(box->text, c.message);
        press_ok(box->window);
        EXPECT_EQ(child.exit_code(30s), 1u) << c.installer;
    }
    // Leaves the runtime unregistered so later tests start from the same state.
    register_runtime(false);
}

// A themed window run reads its theme through a second opening of its own
// file, which fails when the file has gone from its place under the running
// stub: here the stand-in for the webview runtime's bootstrapper moves it.
TEST(FailureBox, AnInstallerThatCannotBeReadAgain) {
    // A copy in the temporary folder is run and moved, so the installer fixture itself stays in
    // place.
    const std::filesystem::path copy = std::filesystem::temp_directory_path() / "veln-moved-setup.exe";
    const std::filesystem::path moved = copy.native() + L".moved";
    // A leftover from an earlier run is removed, so the existence check at the end proves this run
    // moved the file.
    std::filesystem::remove(moved);
    std::filesystem::copy_file(installers() / "themed-bootstrap.exe", copy,
                               std::filesystem::copy_options::overwrite_existing);
    register_runtime(false);
    // The variables are set only around the start and cleared at once, so that they reach this
    // child and no later one.
    SetEnvironmentVariableW(L"VELN_TEST_BOOTSTRAP", L"register");
    SetEnvironmentVariableW(L"VELN_TEST_BOOTSTRAP_MOVE", copy.c_str());
    test::Child child;
    const bool started = test::start(child, copy, L"");
    SetEnvironmentVariableW(L"VELN_TEST_BOOTSTRAP", nullptr);
    SetEnvironmentVariableW(L"VELN_TEST_BOOTSTRAP_MOVE", nullptr);
    ASSERT_TRUE(started);
    const auto box = wait_for_box(child.info.dwProcessId, 30s);
    ASSERT_TRUE(box) << "no box appeared";
    EXPECT_EQ(box->text, "Setup could not reread itself.");
    press_ok(box->window);
    EXPECT_EQ(child.exit_code(30s), 1u);
    // The moved copy must exist, showing the file went away while the stub ran rather than never
    // being there.
    EXPECT_TRUE(std::filesystem::exists(moved)) << "moved while the stub ran";
    register_runtime(false);
    std::filesystem::remove(moved);
}

// With --silent each installer must end with code 1 and never show a box.
TEST(FailureBox, SilentShowsNone) {
    for (const char* installer : {"nopayload.exe", "badconfig.exe", "uninstaller.exe"}) {
        test::Child child;
        ASSERT_TRUE(test::start(child, installers() / installer, L"--silent"));
        bool seen = false;
        std::optional<DWORD> code;
        // Up to 600 waits of 50 ms, 30 s in all; code stays nullopt when the child never ends,
        // which then fails the check below.
        for (int i = 0; i < 600 && !(code = child.exit_code(50ms)); ++i)
            seen = seen || find_box(child.info.dwProcessId);
        EXPECT_FALSE(seen) << installer;
        EXPECT_EQ(code, 1u) << installer;
    }
}

}  // namespace
}  // namespace veln
