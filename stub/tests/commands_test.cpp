// The theme's commands against a whole application played through the
// in-process page: real runs from start with their events in order, the run
// lock, cancel, launch, write, open_url, and the exit handler.
#include <windows.h>
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/process.hpp"
#include "base/utf.hpp"
#include "install/processes.hpp"
#include "install/product_lock.hpp"
#include "installer_app.hpp"
#include "registration/registry.hpp"
#include "testing/stand_in.hpp"

namespace veln {
namespace {

namespace fs = std::filesystem;
using shell::Json;
using test::InstallerApp;
using test::InstallerSetup;

// The helper program copied next to the tests; it serves both as the hook and as the product being
// launched.
fs::path hook_child() { return test::bin_folder() / "hook_child.exe"; }

// Prints "ready", then waits for one line and prints it back as hex.
Run talking_hook(std::vector<std::string> more = {}) {
    // Extra arguments go after the fixed ones. The start test appends "exit" "3", which later
    // shows up as the event veln:exit 3.
    std::vector<std::string> args{"out", "72656164790a", "echo", "1"};
    args.insert(args.end(), more.begin(), more.end());
    // BeforeInstall puts the hook ahead of copying, which is why its output events come before the
    // first copying progress event.
    return Run{path_text(hook_child()), std::move(args), RunAt::BeforeInstall, false, true};
}

// Builds the exact text of a progress event. ordered_json keeps the keys in their order, so tests
// can compare events as plain strings.
std::string progress(std::string_view phase, std::string_view file, int done, int total, int bytes_done,
                     int bytes_total) {
    nlohmann::ordered_json json{
        {"phase", phase},           {"file", file}, {"done", done}, {"total", total}, {"bytesDone", bytes_done},
        {"bytesTotal", bytes_total}};
    return "veln:progress " + json.dump();
}

class CommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every path lives inside the test's temporary folder, so each test starts from an empty
        // one.
        archive_path = folder / "setup.exe";
        target = folder / "Programs" / "Commands Test";
        config = *open_test_installer().config();
    }
    // Removes the uninstall entry, so the next test does not find this test's install registered.
    void TearDown() override { delete_uninstall_entry(config); }

    // Each app gets its own Archive, opened from archive_path with the members below.
    Archive open_test_installer() { return test::open_test_installer(archive_path, members); }
    std::unique_ptr<InstallerApp> make_app(InstallerSetup setup = {}) {
        return std::make_unique<InstallerApp>(config, target, open_test_installer(), setup);
    }

    test::TempFolder folder;
    fs::path archive_path;
    fs::path target;
    // payload/a.txt (3 bytes) and payload/tool.exe (4 bytes) give the 2 files and 7 bytes seen in
    // every progress event. uninstaller.exe sits outside payload/ and is not counted.
    std::vector<test::Member> members = {
        {"payload/a.txt", "aaa", {}}, {"payload/tool.exe", "tool", {}}, {"uninstaller.exe", "un", {}}};
    Config config;
};

TEST_F(CommandsTest, StartInstallsAndUninstallsWithEveryEventInOrder) {
    config.run = {talking_hook({"exit", "3"})};
    auto installing = make_app();
    std::future<shell::Settlement> written;
    // Answers the hook's ready line by writing "yes" through the page. The future is kept so the
    // write's answer can be checked after the run ends.
    installing->page().listen("veln:output", [&](const Json& line) {
        if (line == "ready") written = installing->page().invoke("write", {{"line", "yes"}});
    });
    EXPECT_EQ(installing->run([&] { EXPECT_EQ(installing->call("start"), "null"); }), 0);
    EXPECT_EQ(test::outcome(shell::test::within(std::move(written))), "null");
    // Preparing comes first, then the hook's output and its exit code, then each copied file with
    // its running byte total (3, then 7), and finishing last.
    EXPECT_EQ(installing->events(), (std::vector<std::string>{
                                        progress("preparing", "", 0, 2, 0, 7),
                                        R"(veln:output "ready")",
                                        R"(veln:output "got:7965730d0a")",
                                        "veln:exit 3",
                                        progress("copying", "a.txt", 1, 2, 3, 7),
                                        progress("copying", "tool.exe", 2, 2, 7, 7),
                                        progress("finishing", "", 2, 2, 7, 7),
                                    }));
    EXPECT_EQ(test::read_file(target / "tool.exe"), "tool");
    EXPECT_FALSE(installing->installer().uninstall_finished.load()) << "an install is no uninstall";

    // The uninstall's listing order is the folder's; its ends are fixed.
    auto removing = make_app({.uninstall = true, .installed = "1.0.0"});
    EXPECT_EQ(removing->run([&] { EXPECT_EQ(removing->call("start"), "null"); }, true), 0);
    const auto events = removing->events();
    // Exactly four events: preparing, one per file, and finishing. Only the first and last are
    // compared, because the file order is not fixed.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events.front(), progress("preparing", "", 0, 2, 0, 7));
    EXPECT_EQ(events.back(), progress("finishing", "", 2, 2, 7, 7));
    EXPECT_TRUE(removing->installer().uninstall_finished.load());
    // The folder went with the uninstaller mark, last of all.
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(CommandsTest, OneRunAtATime) {
    // Without the extra arguments, the hook keeps waiting for a line, so the run stays open until
    // the write below.
    config.run = {talking_hook()};
    auto app = make_app();
    std::promise<void> ready;
    app->page().listen("veln:output", [&](const Json& line) {
        if (line == "ready") ready.set_value();
    });
    app->run([&] {
        // invoke does not wait, unlike call, so the run goes on while the checks below are made.
        auto first = app->page().invoke("start");
        // Waiting for ready makes sure the run is in progress before the second start is tried.
        ASSERT_EQ(ready.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_EQ(app->call("start"), "error: Setup is already running.");
        EXPECT_EQ(app->call("reboot"), "error: Setup is still running.");
        // This line reaches the waiting hook, which lets the first run finish.
        EXPECT_EQ(app->call("write", {{"line", "go"}}), "null");
        EXPECT_EQ(test::outcome(shell::test::within(std::move(first), std::chrono::seconds(60))), "null");
        // Free again once the run has ended.
        EXPECT_EQ(app->call("write", {{"line", "late"}}), "error: No program is running that reads from Setup.");
    });
    EXPECT_EQ(test::read_file(target / "a.txt"), "aaa");
}

// Another process's run of the same product holds the product's lock: this
// window's run ends at once and changes nothing.
TEST_F(CommandsTest, ARunOfTheProductElsewhereKeepsThisOneOut) {
    std::promise<void> taken;
    std::promise<void> done;
    // The thread holds the product's lock until done is set, standing in for another process.
    std::thread elsewhere([&] {
        auto lock = ProductLock::try_take(config);
        ASSERT_TRUE(lock && *lock);
        taken.set_value();
        done.get_future().wait();
    });
    taken.get_future().wait();
    // Both an install and an uninstall are refused while the lock is held elsewhere.
    for (const bool removing : {false, true}) {
        auto app = make_app({.uninstall = removing});
        app->run([&] {
            EXPECT_EQ(app->call("start"),
                      "error: Another Setup of Commands Test is running. Wait for it to finish, then try again.");
        });
        EXPECT_TRUE(app->events().empty());
    }
    EXPECT_FALSE(fs::exists(target));
    // Once the lock is released, a fresh app's start succeeds.
    done.set_value();
    elsewhere.join();
    auto app = make_app();
    app->run([&] { EXPECT_EQ(app->call("start"), "null"); });
}

// Another Setup installed, updated or removed the product while this window
// stood open: its run ends before it changes anything, in both modes.
TEST_F(CommandsTest, ARunActsOnlyOnTheInstallItsPageWasShown) {
    const std::string again = " while Setup was open. Close Setup and start it again.";
    // A refusal must leave no events, the same folder tree and no finished uninstall.
    const auto refused = [&](InstallerSetup shown, const std::string& want) {
        const auto before = test::folder_tree(target);
        auto app = make_app(shown);
        app->run([&] { EXPECT_EQ(app->call("start"), "error: " + want); }, true);
        EXPECT_TRUE(app->events().empty()) << app->events().front();
        EXPECT_EQ(test::folder_tree(target), before);
        EXPECT_FALSE(app->installer().uninstall_finished.load());
    };
    auto first = make_app();
    // The first install registers 1.0.0, so every page below that was shown a different state is
    // out of date.
    first->run([&] { EXPECT_EQ(first->call("start"), "null"); });
    // This page was shown no install, but 1.0.0 is now present.
    refused({}, "Commands Test 1.0.0 was installed" + again);
    // This page was shown 0.9.0 for an uninstall, but 1.0.0 is present.
    refused({.uninstall = true, .installed = "0.9.0"}, "Commands Test 1.0.0 was installed" + again);
    EXPECT_EQ(read_install(config).version, "1.0.0");

    // What the page was shown still holds, here a reinstall of its version,
    // once what an ended run left is mended: an update ended between its
    // renames left the install aside.
    fs::rename(target, fs::path(target.native() + L".old"));
    // Shown 1.0.0, the reinstall succeeds once the moved folder is mended.
    auto again_app = make_app({.installed = "1.0.0"});
    again_app->run([&] { EXPECT_EQ(again_app->call("start"), "null"); });
    auto removing = make_app({.uninstall = true, .installed = "1.0.0"});
    removing->run([&] { EXPECT_EQ(removing->call("start"), "null"); });
    ASSERT_FALSE(fs::exists(target));

    // After the removal, pages that were shown 1.0.0 are refused in both modes.
    refused({.installed = "1.0.0"}, "Commands Test was removed" + again);
    refused({.uninstall = true, .installed = "1.0.0"}, "Commands Test was removed" + again);
    EXPECT_EQ(read_install(config).location, std::nullopt);
}

TEST_F(CommandsTest, CancelBeforeARunIsWipedByItsStart) {
    auto app = make_app();
    app->run([&] {
        // A cancel with no run in progress answers null and does not stop the start that follows.
        EXPECT_EQ(app->call("cancel"), "null");
        EXPECT_EQ(app->call("start"), "null");
    });
    EXPECT_EQ(test::read_file(target / "tool.exe"), "tool");
}

TEST_F(CommandsTest, CancelDuringCopyingStopsAfterThatFileAndTheNextStartRuns) {
    auto app = make_app();
    bool cancelled = false;
    // The page's answer to the first copying event, before the run reads the flag.
    app->page().listen("veln:progress", [&](const Json& event) {
        // std::exchange lets only the first copying event cancel, so the second run's events leave
        // it alone.
        if (event["phase"] == "copying" && !std::exchange(cancelled, true)) {
            EXPECT_EQ(app->call("cancel"), "null");
        }
    });
    app->run([&] {
        // The cancelled run reports "cancelled" and leaves no target folder, although a.txt had
        // been copied.
        EXPECT_EQ(app->call("start"), "error: cancelled");
        EXPECT_FALSE(fs::exists(target));
        EXPECT_EQ(app->events(), (std::vector<std::string>{progress("preparing", "", 0, 2, 0, 7),
                                                           progress("copying", "a.txt", 1, 2, 3, 7)}));
        EXPECT_EQ(app->call("start"), "null");
    });
    // Six events: the cancelled run's two and the full run's four, so index 2 is the second run's
    // preparing event.
    EXPECT_EQ(app->events().size(), 6u);
    EXPECT_EQ(app->events()[2], progress("preparing", "", 0, 2, 0, 7));
    EXPECT_EQ(test::read_file(target / "tool.exe"), "tool");
}

// Not a std::exception, so nothing on its way mistakes it for a delivery failure.
struct Thrown {};

TEST_F(CommandsTest, ARunThatFailsAbnormallyPoisonsTheRunLock) {
    auto app = make_app({.resumed = true});
    // The listener throws on every progress event, so the run fails at its first one.
    app->page().listen("veln:progress", [](const Json&) { throw Thrown{}; });
    app->run([&] {
        EXPECT_EQ(app->call("resume_owed"), "true");
        // The expected error text comes from describing an exception of the same type.
        const auto failure = shell::describe_failure(std::make_exception_ptr(Thrown{}));
        EXPECT_EQ(app->call("start"), "error: " + failure.description);
        // The lock stays taken after the abnormal failure: later starts and reboot are refused as
        // if a run were still going.
        EXPECT_EQ(app->call("start"), "error: Setup is already running.");
        EXPECT_EQ(app->call("reboot"), "error: Setup is still running.");
        EXPECT_EQ(app->call("resume_owed"), "false") << "the failed run had taken the lock";
    });
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(CommandsTest, ResumeOwedUntilTheFirstRun) {
    // A resumed app owes a resume until its first start.
    auto resumed = make_app({.resumed = true});
    resumed->run([&] {
        EXPECT_EQ(resumed->call("resume_owed"), "true");
        EXPECT_EQ(resumed->call("resume_owed"), "true") << "asking changes nothing";
        EXPECT_EQ(resumed->call("start"), "null");
        EXPECT_EQ(resumed->call("resume_owed"), "false");
    });
    auto fresh = make_app();
    fresh->run([&] { EXPECT_EQ(fresh->call("resume_owed"), "false"); });
}

TEST_F(CommandsTest, LaunchByMode) {
    const fs::path started = target / "tool.exe.started";
    // Each case lists the launch mode, whether tool.exe exists, the expected answer and whether a
    // launch is then owed.
    const struct {
        LaunchMode mode;
        bool product_there;
        std::string want;
        bool owed;
    } cases[] = {
        {LaunchMode::Direct, true, "null", false},
        {LaunchMode::Direct, false, "error: " + IoError::os(ERROR_FILE_NOT_FOUND).display(), false},
        {LaunchMode::ByParent, true, "null", true},
        {LaunchMode::LeftToUser, true, "error: Setup ran as administrator, so it leaves starting Commands Test to you.",
         false},
    };
    for (const auto& c : cases) {
        // A fresh folder, with tool.exe copied in only when the case wants the product there.
        fs::remove_all(target);
        fs::create_directories(target);
        if (c.product_there) fs::copy_file(hook_child(), target / "tool.exe");
        // Also in uninstall mode, and without any run before.
        auto app = make_app({.uninstall = true, .launch_mode = c.mode});
        app->run([&] { EXPECT_EQ(app->call("launch"), c.want) << static_cast<int>(c.mode); });
        EXPECT_EQ(app->installer().launch_owed.load(), c.owed) << static_cast<int>(c.mode);
        // Only Direct with the product present should create the started mark; the other cases
        // wait one second to confirm that nothing starts.
        const bool starts = c.mode == LaunchMode::Direct && c.product_there;
        EXPECT_EQ(test::wait_until([&] { return fs::exists(started); }, std::chrono::seconds(starts ? 15 : 1)), starts)
            << static_cast<int>(c.mode);
        (void)close_programs(target);
    }
}

TEST_F(CommandsTest, WriteChecksItsArgumentThenTheLine) {
    // The cases follow the order of the checks: missing argument, wrong type, line breaks, and
    // then the missing reader. An empty line passes the checks.
    const struct {
        Json args;
        std::string want;
    } cases[] = {
        {Json::object(), "error: " + shell::missing_argument_rejection("line")},
        {{{"line", 7}}, "error: " + shell::argument_type_rejection("line", "a string")},
        {{{"line", "a\nb"}}, "error: veln.write takes one line, without line breaks."},
        {{{"line", "a\r"}}, "error: veln.write takes one line, without line breaks."},
        {{{"line", "yes"}}, "error: No program is running that reads from Setup."},
        {{{"line", ""}}, "error: No program is running that reads from Setup."},
    };
    auto app = make_app();
    app->run([&] {
        // No run was started, so every valid line reaches the "no program" answer.
        for (const auto& c : cases) EXPECT_EQ(app->call("write", c.args), c.want) << c.args.dump();
    });
}

TEST(CommandNames, AreExactAndStateComesFromTheFramework) {
    auto page = std::make_shared<shell::InProcessTransport>();
    // An app with only the command handler and an in-process page, and no Installer state at all.
    auto app = shell::Builder().on_command(handle_command).transport(page).build();
    ASSERT_TRUE(app);
    const std::string missing_state = "error: " + std::string(shell::missing_state_rejection);
    // The page is played from another thread while run blocks this one; quit ends the run with 0.
    std::thread player([&] {
        const auto call = [&](std::string name, Json args = Json::object()) {
            return test::outcome(shell::test::within(page->invoke(std::move(name), std::move(args))));
        };
        // Command names match exactly: a different case or a trailing space is unknown.
        EXPECT_EQ(call("Start"), "error: " + shell::unknown_command_rejection("Start"));
        EXPECT_EQ(call("start "), "error: " + shell::unknown_command_rejection("start "));
        // The Installer is looked up before the page's argument is read.
        EXPECT_EQ(call("write"), missing_state);
        for (const char* name : {"cancel", "launch", "reboot", "resume_owed"}) EXPECT_EQ(call(name), missing_state);
        // open_url needs no state, so it gets as far as its argument checks.
        EXPECT_EQ(call("open_url"), "error: " + shell::missing_argument_rejection("url"));
        EXPECT_EQ(call("open_url", {{"url", true}}), "error: " + shell::argument_type_rejection("url", "a string"));
        EXPECT_EQ(call("quit"), "null");
    });
    EXPECT_EQ(app->run(), 0);
    player.join();
}

TEST(WebAddress, IsHttpOrHttpsInAnyCase) {
    const struct {
        std::string_view text;
        bool want;
    } cases[] = {
        {"http://example.org", true},
        {"https://example.org/a?b", true},
        {"HTTPS://EXAMPLE.ORG", true},
        {"hTtP://x", true},
        {"http://", true},
        {"https:/x", false},
        {"http:x", false},
        {"ftp://example.org", false},
        {"", false},
        {"http", false},
        {" http://x", false},
        {"\xC4\xA5ttp://x", false},
        {"http\xC3\xA9//x", false},
        {"file:///C:/x", false},
    };
    // The cases show a case-insensitive http or https scheme followed by "://", with nothing
    // before it and no non-ASCII bytes.
    for (const auto& c : cases) EXPECT_EQ(is_web_address(c.text), c.want) << c.text;
}

TEST_F(CommandsTest, OpenUrlRefusesWhatIsNoWebAddress) {
    auto app = make_app();
    app->run([&] {
        // Each refusal repeats the address it was given.
        for (const std::string url : {"ftp://example.org", "C:\\Windows\\notepad.exe", "", "mailto:a@b"})
            EXPECT_EQ(app->call("open_url", {{"url", url}}), "error: " + url + " is not a web address.");
    });
}

// http and https opened by a program of the test, so that no browser ever
// starts; the original handlers come back afterwards.
class WebHandler {
public:
    explicit WebHandler(const fs::path& program) {
        for (const char* scheme : {"http", "https"}) {
            // The default value of this HKLM key is the command the shell runs to open the scheme.
            const std::string key = std::string("Software\\Classes\\") + scheme + "\\shell\\open\\command";
            // The old value is kept, or none when the value was absent, so the destructor can
            // restore or remove it.
            saved_.emplace_back(key, read_registry_string(Hive::local_machine, key, ""));
            // The program and the %1 placeholder are both quoted, so an address with spaces
            // arrives as one argument.
            const std::string command = "\"" + path_text(program) + "\" \"%1\"";
            if (!write_registry_value(Hive::local_machine, key, "", {RegData::String{command}}))
                throw std::runtime_error("cannot register the stand-in browser");
        }
    }
    WebHandler(const WebHandler&) = delete;
    WebHandler& operator=(const WebHandler&) = delete;
    // Puts back the saved commands, and deletes any value that did not exist before.
    ~WebHandler() {
        for (const auto& [key, value] : saved_) {
            if (value) {
                (void)write_registry_value(Hive::local_machine, key, "", {RegData::String{*value}});
            } else {
                delete_registry_value("HKLM\\" + key, "");
            }
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(CommandsTest, OpenUrlHandsTheAddressToTheShell) {
    const fs::path browser = folder / "browser.exe";
    // The recorder copy writes its log next to itself, as browser.exe.log.
    fs::copy_file(test::bin_folder() / "recorder.exe", browser);
    const WebHandler handler(browser);
    auto app = make_app();
    // An upper-case scheme and a space are both passed to the browser unchanged.
    app->run([&] { EXPECT_EQ(app->call("open_url", {{"url", "HTTPS://example.invalid/a b"}}), "null"); });
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(folder / "browser.exe.log"); }));
    const std::string log = test::read_file(folder / "browser.exe.log");
    // Only the first log line, the browser's arguments, is checked.
    EXPECT_EQ(test::StandIn::arguments(log.substr(0, log.find('\n'))),
              (std::vector<std::string>{"HTTPS://example.invalid/a b"}));
}

TEST_F(CommandsTest, OpenUrlReportsTheShellsRefusal) {
    // The handler names a program that does not exist, so the shell refuses to open the address.
    const WebHandler handler(folder / "missing" / "browser.exe");
    auto app = make_app();
    app->run([&] {
        const std::string answer = app->call("open_url", {{"url", "http://example.invalid/"}});
        // Only the start and end of the answer are checked, because the code in between is
        // whatever the shell reports.
        EXPECT_TRUE(
            answer.starts_with("error: Setup could not open http://example.invalid/: the shell refused it (code "))
            << answer;
        EXPECT_TRUE(answer.ends_with(")")) << answer;
    });
}

// The exit handler's exit code ends the process, so a child plays it.
TEST_F(CommandsTest, ExitCodeIs20759OnlyWhenALaunchIsOwed) {
    for (const bool launch : {true, false}) {
        ProcessSpec spec;
        spec.program = test::bin_folder() / "exit_child.exe";
        // The child opens this archive and target; the extra "launch" argument leaves a launch
        // owed.
        spec.args = {path_text(archive_path), path_text(target)};
        if (launch) spec.args.push_back("launch");
        auto child = start_process(spec);
        ASSERT_TRUE(child) << child.error().display();
        const auto code = wait_for_exit(child->process.get());
        ASSERT_TRUE(code) << code.error().display();
        // 20759 when a launch is owed, and 0 otherwise.
        EXPECT_EQ(*code, launch ? 20759u : 0u);
    }
}

TEST_F(CommandsTest, NoRemovalAfterAFailedUninstall) {
    const test::StandIn cmd(L"cmd.exe");
    fs::create_directories(target);
    test::write_file(target / "data.txt", "keep");
    // An entry naming the folder, so that the run reaches the uninstall.
    ASSERT_TRUE(write_registry_value(hive_for(config.scope), uninstall_key(config), "InstallLocation",
                                     RegData{RegData::String{path_text(target)}}));
    auto app = make_app({.uninstall = true});
    app->run(
        [&] {
            // The folder holds only data.txt, so it is refused as not holding an install.
            EXPECT_EQ(app->call("start"), "error: " + target.string() + " does not hold an install of Commands Test.");
        },
        true);
    EXPECT_FALSE(app->installer().uninstall_finished.load());
    EXPECT_EQ(cmd.calls(), std::vector<std::string>{}) << "no removal was scheduled";
    EXPECT_EQ(test::read_file(target / "data.txt"), "keep");
}

}  // namespace
}  // namespace veln
