/*
 * Reads the command line switches and ends start-up on failure. fail shows show_error's box unless
 * the run is silent, then exits with exit_failure.
 */
#include "main/exits.hpp"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <memory>
#include <string>

#include "base/utf.hpp"

namespace veln {

std::vector<std::string> process_args() {
    int count = 0;
    // The array from CommandLineToArgvW is released with LocalFree on every return. Entry 0 is the
    // program name, hence i starts at 1.
    const std::unique_ptr<wchar_t*, decltype(&LocalFree)> args(CommandLineToArgvW(GetCommandLineW(), &count),
                                                               &LocalFree);
    std::vector<std::string> list;
    if (!args) return list;
    for (int i = 1; i < count; ++i) list.push_back(utf8_lossy(args.get()[i]));
    return list;
}

bool contains_arg(std::span<const std::string> args, std::string_view name) {
    return std::ranges::find(args, name) != args.end();
}

// A lossy argument holds U+FFFD, which no switch does, so it matches none.
bool has_arg(std::string_view name) { return contains_arg(process_args(), name); }

void show_error(std::string_view message) {
    const std::wstring text = widen(message);
    MessageBoxW(nullptr, text.c_str(), L"Setup", MB_OK | MB_ICONERROR);
}

void fail(bool silent, std::string_view message) {
    if (!silent) show_error(message);
    // ExitProcess ends the process without unwinding, so the caller's locals are never destroyed.
    ExitProcess(exit_failure);
}

void fail_io(bool silent, const IoError& error) { fail(silent, error.display()); }

}  // namespace veln
