// The setup stub's entry: start-up on the main thread.
#include <windows.h>

#include "archive.hpp"
#include "config.hpp"
#include "exits.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    using namespace veln;
    const bool silent = has_arg("--silent");
    const bool uninstall = has_arg("--uninstall");

    const auto self = executable_path();
    if (!self) fail_io(silent, self.error());

    auto opened = Archive::open(*self);
    if (!opened) fail_io(silent, opened.error());
    if (!*opened) fail_io(silent, IoError::make(ErrorKind::not_found, "This installer carries no files."));
    Archive& archive = **opened;

    const auto config = archive.config();
    if (!config) fail_io(silent, config.error());

    // Without payload files this is the uninstaller form an install writes.
    if (archive.payload_files() == 0 && !uninstall) {
        fail(silent, "This is the uninstaller of " + config->product + ". Remove " + config->product +
                         " from Settings > Apps > Installed apps.");
    }

    return exit_ok;
}
