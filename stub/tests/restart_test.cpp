// Restart and resume: the RunOnce value, the shutdown command line and its
// failures through the reboot command, and the start with --resumed.
#include <windows.h>
#include <gtest/gtest.h>

#include "base/process.hpp"
#include "base/utf.hpp"
#include "installer_app.hpp"
#include "main/exits.hpp"
#include "main/restart.hpp"
#include "registration/registry.hpp"
#include "testing/stand_in.hpp"

namespace veln {
namespace {

namespace fs = std::filesystem;

// The RunOnce subkey under the current user, where the resumed start is registered.
constexpr std::string_view run_once_subkey = "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
// It must equal the name that arrange_restart and consume_resume_argument use for the test
// installer's config, since the tests read and clear it by this name.
constexpr std::string_view value_name = "Commands Test Setup";

std::optional<std::string> run_once_value(std::string_view name = value_name) {
    return read_registry_string(Hive::current_user, run_once_subkey, name);
}

class RestartTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A value left by an earlier run would change what the tests find, so it is cleared before
        // each test as well as after.
        delete_registry_value(run_once_key, value_name);
        archive_path = folder / "setup.exe";
        // The archive is opened here only for its Config; each reboot opens it again because the
        // app takes its own Archive.
        config = *open_archive().config();
    }
    void TearDown() override { delete_registry_value(run_once_key, value_name); }

    Archive open_archive() {
        return test::open_test_installer(archive_path, {{"payload/a.txt", "a", {}}, {"uninstaller.exe", "u", {}}});
    }
    // Runs the installer app, calls its "reboot" command, and returns the answer text: "null" on
    // success, or "error: " followed by the message.
    std::string reboot(test::InstallerSetup setup = {}) {
        test::InstallerApp app(config, folder / "target", open_archive(), setup);
        std::string answer;
        app.run([&] { answer = app.call("reboot"); });
        return answer;
    }

    test::TempFolder folder;
    fs::path archive_path;
    Config config;
    // Stands in for shutdown.exe: exit_codes sets what it ends with, and calls lists each run's
    // command line.
    test::StandIn shutdown{L"shutdown.exe"};
};

TEST_F(RestartTest, RebootRegistersTheResumedStartThenRestarts) {
    shutdown.exit_codes("0");
    EXPECT_EQ(reboot(), "null");
    const auto self = executable_path();
    ASSERT_TRUE(self);
    // The registered command is the running executable's quoted path followed by --resumed.
    EXPECT_EQ(run_once_value(), "\"" + path_text(*self) + "\" --resumed");
    const auto calls = shutdown.calls();
    ASSERT_EQ(calls.size(), 1u);
    // Exactly one shutdown run, with these arguments in this order.
    EXPECT_EQ(test::StandIn::arguments(calls[0]), (std::vector<std::string>{"/r", "/t", "0", "/d", "p:4:2"}));
}

TEST_F(RestartTest, AFailedRestartTakesTheRegistrationBack) {
    shutdown.exit_codes("5");
    // A non-zero exit from shutdown turns into the error, and the RunOnce value written before it
    // is deleted again.
    EXPECT_EQ(reboot(), "error: Setup could not restart Windows: shutdown exit code 5");
    EXPECT_EQ(run_once_value(), std::nullopt);
    EXPECT_EQ(shutdown.calls().size(), 1u);

    // A code beyond 31 bits is shown signed.
    shutdown.exit_codes("4294967295");
    // 4294967295 is shown as the signed 32-bit value -1.
    EXPECT_EQ(arrange_restart(config, "x").error(), "Setup could not restart Windows: shutdown exit code -1");
    EXPECT_EQ(run_once_value(), std::nullopt);
}

TEST_F(RestartTest, AShutdownThatCannotStartIsReported) {
    shutdown.remove_program();
    // arrange_restart takes the command line to register as given, without checking it.
    const auto arranged = arrange_restart(config, "\"C:\\setup.exe\" --resumed");
    ASSERT_FALSE(arranged);
    EXPECT_TRUE(arranged.error().starts_with("Setup could not restart Windows: ")) << arranged.error();
    // When shutdown cannot be started, the message carries the system error, and the value is
    // taken back as before.
    EXPECT_NE(arranged.error().find("(os error "), std::string::npos) << arranged.error();
    EXPECT_EQ(run_once_value(), std::nullopt);
}

TEST_F(RestartTest, AValueThatCannotBeWrittenStopsBeforeShutdown) {
    // Longer than any registry value name may be.
    Config long_name = config;
    // The value name grows with the product name, so this makes the registry write fail.
    long_name.product = std::string(20000, 'n');
    const auto arranged = arrange_restart(long_name, "x");
    ASSERT_FALSE(arranged);
    EXPECT_TRUE(arranged.error().starts_with("Setup could not arrange to start again after the restart: "))
        << arranged.error();
    // The write comes before the restart, so its failure means shutdown is never run.
    EXPECT_TRUE(shutdown.calls().empty());
}

TEST_F(RestartTest, RebootIsRefusedInUninstallMode) {
    // In uninstall mode the call is refused before anything is written or run.
    EXPECT_EQ(reboot({.uninstall = true}), "error: Setup restarts Windows only while installing.");
    EXPECT_TRUE(shutdown.calls().empty());
    EXPECT_EQ(run_once_value(), std::nullopt);
}

// Only an exact "--resumed", anywhere in the list, counts; a different case, a value attached or a
// missing dash does not.
TEST_F(RestartTest, ConsumeResumeArgument) {
    const struct {
        std::vector<std::string> args;
        bool value_there;
        bool want;
    } cases[] = {
        {{"--resumed"}, true, true},
        {{"--elevated", "--resumed"}, true, true},
        {{"--resumed"}, false, true},
        {{}, true, false},
        {{"--Resumed", "--resumed=1", "resumed"}, true, false},
    };
    for (const auto& c : cases) {
        // Each case starts from a known state, the value either absent or written fresh.
        delete_registry_value(run_once_key, value_name);
        if (c.value_there) {
            ASSERT_TRUE(set_registry_string(run_once_key, value_name, "\"C:\\s.exe\" --resumed"));
        }
        // The switch counts even when no RunOnce value is there.
        EXPECT_EQ(consume_resume_argument(config, c.args), c.want) << ::testing::PrintToString(c.args);
        // The value goes exactly when the switch is there.
        EXPECT_EQ(run_once_value().has_value(), c.value_there && !c.want) << ::testing::PrintToString(c.args);
    }
}

}  // namespace
}  // namespace veln
