// A window run without a window: an Installer handed to an Application with
// the stub's commands, its page played by the test through the in-process
// transport, and every event the page receives recorded in order.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive.hpp"
#include "main/commands.hpp"
#include "main/installer.hpp"
#include "main/run_task.hpp"
#include "shell/application.hpp"
#include "shell/in_process.hpp"
#include "shell/test_support.hpp"
#include "testing/archives.hpp"

namespace veln::test {

inline constexpr std::string_view installer_config =
    "product = \"Commands Test\"\nversion = \"1.0.0\"\npublisher = \"Tests\"\nmain_exe = \"tool.exe\"\n"
    "payload = \"p\"\nclose_running = false\n[shortcuts]\nstart_menu = false\n";

// The installer file with config.toml first, opened.
inline Archive open_test_installer(const std::filesystem::path& path, std::vector<Member> members) {
    members.insert(members.begin(), Member{"config.toml", std::string(installer_config), {}});
    write_installer(path, members);
    auto opened = Archive::open(path);
    if (!opened || !*opened) throw std::runtime_error("the test installer does not open");
    return std::move(**opened);
}

// A call's outcome as text: the resolved value's JSON, or "error: " and
// the rejection's text.
inline std::string outcome(const shell::Settlement& settlement) {
    if (settlement) return settlement->dump();
    const shell::Json& error = settlement.error();
    return "error: " + (error.is_string() ? error.get<std::string>() : error.dump());
}

struct InstallerSetup {
    bool uninstall = false;
    // The version the page was shown as installed.
    std::optional<std::string> installed = std::nullopt;
    LaunchMode launch_mode = LaunchMode::Direct;
    bool resumed = false;
};

class InstallerApp {
public:
    InstallerApp(Config config, std::filesystem::path target, Archive archive, InstallerSetup setup = {}) {
        auto owned = std::make_unique<Installer>(std::move(config), InstallTarget{std::move(target), setup.installed},
                                                 std::move(archive), setup.uninstall, setup.launch_mode, setup.resumed);
        installer_ = owned.get();
        for (const char* event : {"veln:progress", "veln:output", "veln:exit"}) {
            page_->listen(event, [this, event](const shell::Json& payload) {
                std::lock_guard lock(mutex_);
                events_.push_back(std::string(event) + " " + payload.dump());
            });
        }
        auto built = shell::Builder().manage(std::move(owned)).on_command(handle_command).transport(page_).build();
        if (!built) throw std::runtime_error("build failed: " + built.error());
        app_.emplace(std::move(*built));
    }

    Installer& installer() const { return *installer_; }
    shell::InProcessTransport& page() const { return *page_; }

    // One command call, waited for.
    std::string call(std::string name, shell::Json args = shell::Json::object()) const {
        return outcome(shell::test::within(page_->invoke(std::move(name), std::move(args)), std::chrono::seconds(60)));
    }

    // Runs the application on this thread while `play` acts as the page on
    // another, which then closes the window. The exit handler runs only when
    // asked for: it may end the process.
    int run(const std::function<void()>& play, bool exit_handler = false) {
        std::thread player([&] {
            try {
                play();
            } catch (const std::exception& error) {
                ADD_FAILURE() << "page: " << error.what();
            }
            page_->close_window();
        });
        const int code = app_->run([exit_handler](const shell::AppHandle& app, const shell::RunEvent& event) {
            if (exit_handler) on_run_event(app, event);
        });
        player.join();
        return code;
    }

    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::shared_ptr<shell::InProcessTransport> page_ = std::make_shared<shell::InProcessTransport>();
    Installer* installer_ = nullptr;
    std::optional<shell::Application> app_;
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

}  // namespace veln::test
