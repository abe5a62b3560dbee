// The setup stub's entry: start-up on the main thread.
#include <windows.h>

#include "archive.hpp"
#include "exits.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    using namespace veln;
    const bool silent = has_arg("--silent");

    const auto self = executable_path();
    if (!self) fail_io(silent, self.error());

    auto archive = Archive::open(*self);
    if (!archive) fail_io(silent, archive.error());
    if (!*archive) fail_io(silent, IoError::make(ErrorKind::not_found, "This installer carries no files."));

    return exit_ok;
}
