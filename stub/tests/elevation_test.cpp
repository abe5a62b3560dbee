// The elevation step: the forwarded switches, the outcomes of the elevated
// start through a recording stand-in, and the real "runas" start of a
// runner program whose elevated copy records its arguments.
#include "main/elevation.hpp"

#include <windows.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/io_error.hpp"
#include "base/process.hpp"
#include "base/utf.hpp"
#include "install/processes.hpp"
#include "main/exits.hpp"
#include "main/restart.hpp"
#include "registration/registry.hpp"
#include "startup_support.hpp"
#include "testing/files.hpp"
#include "testing/processes.hpp"

namespace veln {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using Outcome = std::expected<std::optional<std::uint32_t>, std::string>;

// An outcome with no code means relaunch_elevated lets this process carry on; ends_with builds the
// other kind, an exit code for the caller to end with.
const Outcome goes_on{std::nullopt};
Outcome ends_with(std::uint32_t code) { return Outcome(std::in_place, code); }

// elevation_parameters keeps only the exact switches --silent, --uninstall and --resumed, always
// in that fixed order whatever order they came in, and then appends --elevated; for example
// {"--resumed", "--uninstall"} gives "--uninstall --resumed --elevated".
TEST(ElevationParameters, KeptSwitchesInTheirOrderThenElevated) {
    const struct {
        Args args;
        const char* text;
    } cases[] = {
        {{}, "--elevated"},
        {{"--silent"}, "--silent --elevated"},
        {{"--uninstall"}, "--uninstall --elevated"},
        {{"--resumed"}, "--resumed --elevated"},
        {{"--uninstall", "--silent"}, "--silent --uninstall --elevated"},
        {{"--resumed", "--silent"}, "--silent --resumed --elevated"},
        {{"--resumed", "--uninstall"}, "--uninstall --resumed --elevated"},
        {{"--resumed", "--uninstall", "--silent"}, "--silent --uninstall --resumed --elevated"},
        // Repeats count once; anything else, near-misses included, is dropped.
        {{"--silent", "x y", "--silent", "--Silent", "--resumed=1", "--elevated", "--uninstall "},
         "--silent --elevated"},
    };
    // Each case is checked on its own, so one wrong text does not hide the others.
    for (const auto& c : cases) EXPECT_EQ(elevation_parameters(c.args), c.text);
}

// relaunch_elevated with the elevated start replaced: what it was asked,
// and what it answers.
class Relaunch : public ::testing::Test {
protected:
    // Machine scope is the default here because it is the scope that asks for a start with rights;
    // each test that wants per-user scope sets it itself.
    void SetUp() override {
        config.product = "Sample App";
        config.scope = Scope::Machine;
        config.main_exe = L"probe.exe";
        fs::create_directories(target);
    }
    // The lambda stands in for the elevated start: it records "program|parameters" in starts and
    // returns answer, so each test picks the start's result without a prompt; is_admin defaults to
    // a process without rights.
    Outcome relaunch(const Args& args, bool is_admin = false) {
        return relaunch_elevated(config, target, args, is_admin,
                                 [this](const Path& program, const std::string& parameters) {
                                     starts.push_back(path_text(program) + "|" + parameters);
                                     return answer;
                                 });
    }
    // The running test program is the file relaunch_elevated is expected to start.
    std::string self() { return path_text(*executable_path()); }

    test::TempFolder folder;
    const fs::path target = folder / "Sample App";
    Config config;
    IoResult<std::uint32_t> answer = 0u;
    std::vector<std::string> starts;
};

// Per-user scope goes on even without rights and with --elevated; machine scope with rights goes
// on whether or not --elevated is given; none of these calls the start.
TEST_F(Relaunch, UserScopeAndAdministratorsGoOn) {
    config.scope = Scope::User;
    EXPECT_EQ(relaunch({"--elevated"}, false), goes_on);
    EXPECT_EQ(relaunch({}, true), goes_on);
    config.scope = Scope::Machine;
    EXPECT_EQ(relaunch({"--silent"}, true), goes_on);
    EXPECT_EQ(relaunch({"--elevated"}, true), goes_on);
    EXPECT_TRUE(starts.empty());
}

// Without rights, an argument list that already holds --elevated gets the error text instead of
// yet another start.
TEST_F(Relaunch, ElevatedCopyWithoutRightsIsRefused) {
    const auto outcome = relaunch({"--silent", "--elevated"});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "Sample App is installed for all users, which needs administrator rights.");
    EXPECT_TRUE(starts.empty());
}

// Each code of the copy comes back unchanged as this process's exit code, even one above the
// signed range.
TEST_F(Relaunch, StartsItselfAndPassesTheCodeOn) {
    for (const std::uint32_t code : {0u, 1u, 7u, 0xC0000005u}) {
        answer = code;
        EXPECT_EQ(relaunch({"--resumed", "other", "--silent"}), ends_with(code));
    }
    ASSERT_EQ(starts.size(), 4u);
    // The start's parameters show the unknown word "other" dropped and the kept switches
    // reordered; a successful start writes no install.log.
    EXPECT_EQ(starts[0], self() + "|--silent --resumed --elevated");
    EXPECT_FALSE(fs::exists(target / "install.log"));
}

// When the copy ends with EXIT_LAUNCH_BY_PARENT, this process starts the product's main_exe from
// target itself and then ends with 0.
TEST_F(Relaunch, LaunchByParentStartsTheProductHere) {
    fs::copy_file(test::probe_exe(), target / "probe.exe");
    answer = static_cast<std::uint32_t>(EXIT_LAUNCH_BY_PARENT);
    EXPECT_EQ(relaunch({}), ends_with(0u));
    // The probe writes its current folder to started.txt beside itself.
    ASSERT_TRUE(test::wait_until([&] { return !test::read_file(target / "started.txt").empty(); }));
    EXPECT_EQ(path_key(path_from_utf8(test::read_file(target / "started.txt"))), path_key(target));

    // A product that cannot be started changes nothing.
    config.main_exe = L"absent.exe";
    // A main_exe that is missing still ends with 0: starting the product is not an error for the
    // outcome.
    EXPECT_EQ(relaunch({}), ends_with(0u));
}

// A declined prompt (ERROR_CANCELLED) ends with 1 rather than giving an error; a run that is not
// silent writes no log.
TEST_F(Relaunch, DeclinedPromptEndsWithOneAndLogsOnlySilentRuns) {
    answer = std::unexpected(IoError::os(ERROR_CANCELLED));
    EXPECT_EQ(relaunch({"--uninstall"}), ends_with(1u));
    EXPECT_FALSE(fs::exists(target / "install.log"));

    // With target removed, the silent run still leaves install.log there, so the log step creates
    // the folder; the line is preceded by a prefix starting with '['.
    fs::remove_all(target);
    EXPECT_EQ(relaunch({"--silent"}), ends_with(1u));
    const std::string log = test::read_file(target / "install.log");
    const std::string line = "silent: administrator rights declined, nothing changed\n";
    ASSERT_GT(log.size(), line.size());
    EXPECT_EQ(log.front(), '[');
    EXPECT_EQ(log.substr(log.size() - line.size()), line);
}

// Any other start failure becomes an error carrying the IoError's display text, and writes no log
// even for a silent run.
TEST_F(Relaunch, OtherStartFailuresGiveTheSystemText) {
    answer = std::unexpected(IoError::os(ERROR_ACCESS_DENIED));
    const auto outcome = relaunch({"--silent"});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), IoError::os(ERROR_ACCESS_DENIED).display());
    EXPECT_FALSE(fs::exists(target / "install.log"));
}

// The runner, copied into a folder of its own, calls relaunch_elevated
// without administrator rights; Wine starts its "runas" copy at once.
class RealRelaunch : public ::testing::Test {
protected:
    // The runner gets a folder of its own because it writes outcome.txt, elevated.txt and reads
    // elevated-code.txt beside itself; the probe lies in target for the product-start case.
    void SetUp() override {
        fs::create_directories(runner.parent_path());
        fs::create_directories(target);
        fs::copy_file(test::bin_folder() / "elevation_runner.exe", runner);
        fs::copy_file(test::probe_exe(), target / "probe.exe");
    }
    // The outcome the runner wrote.
    std::string run(const Args& args, const char* scope = "machine") {
        // The runner's command line is its mode, the scope, an administrator flag of "0", the
        // target folder and then the arguments under test.
        Args line = {"relaunch", scope, "0", path_text(target)};
        line.insert(line.end(), args.begin(), args.end());
        EXPECT_EQ(test::run_program(runner, line), 0u) << "the runner did not end";
        return test::read_file(runner.parent_path() / "outcome.txt");
    }
    // The elevated copy writes each argument on its own line and one empty line after the last,
    // hence the trailing "\n\n" in the expectations.
    std::string elevated_args() { return test::read_file(runner.parent_path() / "elevated.txt"); }

    test::TempFolder folder;
    const fs::path runner = folder / "runner" / "elevation_runner.exe";
    const fs::path target = folder / "Sample App";
};

// elevated-code.txt names the code the elevated copy ends with; 42 comes back as "code 42".
TEST_F(RealRelaunch, CopyGetsTheKeptSwitchesAndItsCodeComesBack) {
    test::write_file(runner.parent_path() / "elevated-code.txt", "42");
    EXPECT_EQ(run({"--resumed", "two words", "--uninstall", "--silent", "--Silent"}), "code 42");
    EXPECT_EQ(elevated_args(), "--silent\n--uninstall\n--resumed\n--elevated\n\n");
}

// With this code in elevated-code.txt the runner reports code 0, and the probe shows that the
// product started with target as its folder.
TEST_F(RealRelaunch, LaunchByParentStartsTheProductFromTheTarget) {
    test::write_file(runner.parent_path() / "elevated-code.txt", "20759");
    EXPECT_EQ(run({}), "code 0");
    EXPECT_EQ(elevated_args(), "--elevated\n\n");
    ASSERT_TRUE(test::wait_until([&] { return !test::read_file(target / "started.txt").empty(); }));
    EXPECT_EQ(path_key(path_from_utf8(test::read_file(target / "started.txt"))), path_key(target));
}

// Start-up's elevation step in the runner, with a webview host and a
// RunOnce value left by a restart.
class ElevationStep : public RealRelaunch {
protected:
    // The RunOnce value imitates one left by a restart, so each test can see whether the step
    // removed it or left it to the copy.
    void SetUp() override {
        RealRelaunch::SetUp();
        ASSERT_TRUE(set_registry_string(run_once_key, value_name, "\"x\" --resumed"));
    }
    // The value is removed again so that nothing stays in the current user's RunOnce key after the
    // test.
    void TearDown() override { delete_registry_value(run_once_key, value_name); }
    // elevate-then-resume also takes the webview host address and token, which reach the copy only
    // when the run has a window.
    std::string step(const Args& args, const char* scope = "machine", const char* admin = "0") {
        Args line = {"elevate-then-resume", scope, admin, path_text(target), "127.0.0.1:4321", "0123456789abcdef"};
        line.insert(line.end(), args.begin(), args.end());
        EXPECT_EQ(test::run_program(runner, line), 0u) << "the runner did not end";
        return test::read_file(runner.parent_path() / "outcome.txt");
    }
    static bool value_there() {
        // The hive is given apart as current_user, so the first five characters of run_once_key
        // are cut before the key path is read.
        return read_registry_string(Hive::current_user, run_once_key.substr(5), value_name).has_value();
    }
    static constexpr std::string_view value_name = "Sample App Setup";
};

// The copy of a run with a window receives the host and token as NAME=value lines, and its
// "runonce" line shows that the RunOnce value was still there for it.
TEST_F(ElevationStep, TheCopyOfAWindowRunGetsTheHostAndTheResume) {
    EXPECT_EQ(step({"--resumed"}), "code 0");
    EXPECT_EQ(elevated_args(),
              "--resumed\n--elevated\nVELN_WEBVIEW_HOST=127.0.0.1:4321\nVELN_WEBVIEW_TOKEN=0123456789abcdef\n"
              "runonce\n\n");
    EXPECT_TRUE(value_there()) << "left to the copy";
}

// With --silent neither the host nor the token is passed to the copy.
TEST_F(ElevationStep, TheCopyOfASilentRunGetsNoHost) {
    EXPECT_EQ(step({"--silent", "--resumed"}), "code 0");
    EXPECT_EQ(elevated_args(), "--silent\n--resumed\n--elevated\nrunonce\n\n");
}

// With rights the process goes on itself; it removes the RunOnce value only when --resumed is
// given, and "resumed 1" versus "resumed 0" reports whether it did.
TEST_F(ElevationStep, AProcessThatGoesOnConsumesTheResume) {
    EXPECT_EQ(step({}, "machine", "1"), "resumed 0");
    EXPECT_TRUE(value_there());
    EXPECT_EQ(step({"--resumed"}, "machine", "1"), "resumed 1");
    EXPECT_FALSE(value_there());
    ASSERT_TRUE(set_registry_string(run_once_key, value_name, "\"x\" --resumed"));
    // Per-user scope with --elevated also goes on and removes the value.
    EXPECT_EQ(step({"--resumed", "--elevated"}, "user"), "resumed 1");
    EXPECT_FALSE(value_there());
    EXPECT_FALSE(fs::exists(runner.parent_path() / "elevated.txt")) << "no copy started";
}

// run defaults to machine scope, so the second call is a machine-scope run without rights that
// already holds --elevated.
TEST_F(RealRelaunch, UserScopeStartsNoCopy) {
    EXPECT_EQ(run({"--silent"}, "user"), "nothing");
    EXPECT_EQ(run({"--elevated"}), "message Sample App is installed for all users, which needs administrator rights.");
    EXPECT_FALSE(fs::exists(runner.parent_path() / "elevated.txt"));
}

}  // namespace
}  // namespace veln
