// A window run in miniature for the exit handler's tests: an Installer in
// mode ByParent for the installer given, the commands, and an in-process
// page that calls launch (when the third argument is "launch") and quit.
// The process ends the way the exit handler makes it end.
#include <windows.h>
#include <shellapi.h>

#include <memory>
#include <string>
#include <thread>

#include "archive/archive.hpp"
#include "main/commands.hpp"
#include "main/installer.hpp"
#include "main/run_task.hpp"
#include "shell/application.hpp"
#include "shell/in_process.hpp"

int main() {
    using namespace veln;
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (argv == nullptr || count < 3) return 100;
    auto opened = Archive::open(argv[1]);
    if (!opened || !*opened) return 101;
    auto config = (*opened)->config();
    if (!config) return 102;
    const bool launch = count > 3 && std::wstring(argv[3]) == L"launch";

    auto page = std::make_shared<shell::InProcessTransport>();
    auto app = shell::Builder()
                   .manage(std::make_unique<Installer>(std::move(*config), InstallTarget{argv[2], std::nullopt},
                                                       std::move(**opened), false, LaunchMode::ByParent, false))
                   .on_command(handle_command)
                   .transport(page)
                   .build();
    if (!app) return 103;
    std::thread player([&] {
        if (launch) page->invoke("launch").wait();
        page->invoke("quit").wait();
    });
    const int code = app->run(on_run_event);
    player.join();
    return code;
}
