// The stub itself, run with payloads written here: the webview runtime
// check of a window run, and what a machine-wide silent install started as
// an administrator does after it (no relaunch, the resume switch consumed,
// the launch mode). Without a display the failure box returns at once.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/remove_tree.hpp"
#include "base/system_folders.hpp"
#include "config/config.hpp"
#include "install/install_folder.hpp"
#include "install/install_target.hpp"
#include "install/processes.hpp"
#include "registration/registry.hpp"
#include "startup_support.hpp"
#include "testing/archives.hpp"
#include "testing/files.hpp"
#include "testing/processes.hpp"
#include "testing/stand_in.hpp"

namespace veln {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view run_once = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

fs::path stub_image() { return test::bin_folder() / "veln-setup.exe"; }

class StubRun : public ::testing::Test {
protected:
    void TearDown() override {
        delete_registry_value(run_once, value_name());
        SetEnvironmentVariableW(L"VELN_TEST_BOOTSTRAP_LOG", nullptr);
        SetEnvironmentVariableW(L"VELN_TEST_BOOTSTRAP", nullptr);
    }
    std::string value_name() const { return product + " Setup"; }
    // The value that a start with --resumed removes, and only one that gets
    // past the elevation step.
    void arrange_resume() { ASSERT_TRUE(set_registry_string(run_once, value_name(), "\"x\" --resumed")); }
    bool resume_consumed() const {
        const auto split = split_key_path(run_once);
        return !read_registry_string(split->first, split->second, value_name());
    }
    void write_installer(std::string config, std::vector<test::Member> more = {}) {
        more.insert(more.begin(), {{"config.toml", std::move(config), {}},
                                   {"payload/probe.exe", {}, test::probe_exe()},
                                   {"uninstaller.exe", "uninstaller", {}}});
        test::write_installer(installer, more, stub_image());
    }
    std::optional<std::uint32_t> run(const std::vector<std::string>& args) {
        return test::run_program(installer, args);
    }

    test::RuntimeRegistration runtime;
    test::TempFolder folder;
    const fs::path installer = folder / "setup.exe";
    std::string product = "Step Test";
};

// Work folders of the bootstrap, whichever process made them.
std::vector<fs::path> work_folders() {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(temp_folder()->native()))
        if (entry.path().filename().native().starts_with(L"veln-webview2-")) found.push_back(entry.path());
    return found;
}

TEST_F(StubRun, WindowRunChecksTheRuntimeBeforeGoingOn) {
    const fs::path log = folder / "bootstrap.log";
    SetEnvironmentVariableW(L"VELN_TEST_BOOTSTRAP_LOG", log.c_str());
    const std::string config =
        "product = \"Step Test\"\nversion = \"1.0.0\"\npublisher = \"Tests\"\n"
        "main_exe = \"probe.exe\"\npayload = \"p\"\n";
    const test::Member stand_in{"webview2-setup.exe", {}, test::bin_folder() / "webview2_setup.exe"};
    const struct {
        const char* name;
        bool registered;
        bool carries_bootstrapper;
        const wchar_t* action;
        bool goes_on;
    } cases[] = {
        {"present", true, true, L"255", true},
        {"missing, no bootstrapper", false, false, L"register", false},
        {"installed by the bootstrapper", false, true, L"register", true},
        {"bootstrapper fails", false, true, L"255", false},
        {"still missing afterwards", false, true, L"0", false},
    };
    for (const auto& c : cases) {
        runtime.clear();
        if (c.registered) runtime.set(1, "120.0.2210.91");
        SetEnvironmentVariableW(L"VELN_TEST_BOOTSTRAP", c.action);
        write_installer(config, c.carries_bootstrapper ? std::vector{stand_in} : std::vector<test::Member>{});
        arrange_resume();
        // Going on ends at the window, which has no webview host here.
        EXPECT_EQ(run({"--resumed"}), 1u) << c.name;
        EXPECT_EQ(resume_consumed(), c.goes_on) << c.name;
        EXPECT_EQ(fs::exists(log), c.carries_bootstrapper && !c.registered) << c.name;
        EXPECT_TRUE(work_folders().empty()) << c.name;
        fs::remove(log);
    }
}

// A window run started by the webview host: the runtime's bootstrapper is
// not given the host's address and token, which the stub took at its start.
TEST_F(StubRun, TheBootstrapperDoesNotSeeTheHostVariables) {
    const fs::path log = folder / "bootstrap.log";
    SetEnvironmentVariableW(L"VELN_TEST_BOOTSTRAP_LOG", log.c_str());
    SetEnvironmentVariableW(L"VELN_TEST_BOOTSTRAP", L"register");
    SetEnvironmentVariableW(L"VELN_WEBVIEW_HOST", L"127.0.0.1:1");
    SetEnvironmentVariableW(L"VELN_WEBVIEW_TOKEN", L"0123456789abcdef");
    runtime.clear();
    write_installer(
        "product = \"Step Test\"\nversion = \"1.0.0\"\npublisher = \"Tests\"\n"
        "main_exe = \"probe.exe\"\npayload = \"p\"\n",
        {{"webview2-setup.exe", {}, test::bin_folder() / "webview2_setup.exe"}});
    // Nobody listens at the address, so the window cannot open.
    const auto code = run({});
    SetEnvironmentVariableW(L"VELN_WEBVIEW_HOST", nullptr);
    SetEnvironmentVariableW(L"VELN_WEBVIEW_TOKEN", nullptr);
    EXPECT_EQ(code, 1u);
    const std::string lines = test::read_file(log);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3) << lines;
    EXPECT_EQ(lines.find("VELN_WEBVIEW"), std::string::npos) << lines;
}

// The installer of a product, and its install folder cleaned before and
// after the test.
class ProductRun : public StubRun {
protected:
    void prepare(std::string_view config_text) {
        write_installer(std::string(config_text));
        auto parsed = Config::parse(config_text);
        ASSERT_TRUE(parsed) << parsed.error();
        config = *parsed;
        auto chosen = default_target(config);
        ASSERT_TRUE(chosen) << chosen.error();
        target = chosen->native();
        clean();
    }
    void TearDown() override {
        clean();
        StubRun::TearDown();
    }
    void clean() {
        // A product started by mistake would hold its folder.
        (void)close_programs(target);
        delete_uninstall_entry(config);
        (void)remove_tree(target);
    }
    std::string log() { return test::read_file(target / "install.log"); }
    bool installed() { return fs::exists(target / "probe.exe") && read_install(config).location; }
    // The probe writes started.txt beside itself when it is started.
    bool product_started() {
        std::this_thread::sleep_for(1500ms);
        return fs::exists(target / "started.txt");
    }

    Config config;
    fs::path target;
};

// Under Wine the tests run as administrators, so a machine-wide install
// goes on here without a relaunch.
class MachineInstall : public ProductRun {
protected:
    void SetUp() override {
        prepare(
            "product = \"Step Test\"\nversion = \"1.0.0\"\npublisher = \"Tests\"\nscope = \"machine\"\n"
            "main_exe = \"probe.exe\"\npayload = \"p\"\nclose_running = false\nlaunch_at_finish = true\n"
            "[shortcuts]\nstart_menu = false\n");
    }
};

TEST_F(MachineInstall, AdministratorWithoutElevatedLeavesTheLaunchToTheUser) {
    arrange_resume();
    // No runtime and no bootstrapper: a silent run does not ask for one.
    EXPECT_EQ(run({"--resumed", "--silent"}), 0u) << log();
    EXPECT_TRUE(installed());
    EXPECT_TRUE(resume_consumed());
    EXPECT_FALSE(product_started());
}

TEST_F(MachineInstall, ElevatedCopyLeavesTheLaunchToItsParent) {
    EXPECT_EQ(run({"--silent", "--elevated"}), 20759u) << log();
    EXPECT_TRUE(installed());
    EXPECT_FALSE(product_started());
}

class UserInstall : public ProductRun {
protected:
    void SetUp() override {
        prepare(
            "product = \"Step Test\"\nversion = \"1.0.0\"\npublisher = \"Tests\"\nmain_exe = \"probe.exe\"\n"
            "payload = \"p\"\nlaunch_at_finish = false\n[shortcuts]\nstart_menu = false\n");
    }
};

// A silent uninstall that runs from the install folder has not finished
// until the removal of the moved-aside uninstaller is under way: when cmd
// cannot be started for it, the exit code is 1.
TEST_F(UserInstall, SilentUninstallWhoseDeferredRemovalCannotStartFails) {
    ASSERT_EQ(run({"--silent"}), 0u) << log();
    ASSERT_TRUE(installed());
    const fs::path inside = target / "setup.exe";
    fs::copy_file(installer, inside);
    {
        const test::StandIn cmd{L"cmd.exe"};
        cmd.remove_program();
        EXPECT_EQ(test::run_program(inside, {"--silent", "--uninstall"}), 1u);
    }
    EXPECT_FALSE(fs::exists(target)) << "the files went all the same";
    EXPECT_EQ(read_install(config).location, std::nullopt);
    remove_dead_work_folders(target.parent_path());
}

}  // namespace
}  // namespace veln
