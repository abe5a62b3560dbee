// Stands in for Microsoft's WebView2 bootstrapper in the start-up tests.
// VELN_TEST_BOOTSTRAP says what it does: "register" records the runtime's
// per-user version and ends with 0; a number ends with that code and
// registers nothing. When VELN_TEST_BOOTSTRAP_LOG names a file, it first
// appends three lines to it: its command line, its own path and its
// current folder, then a line for each webview host variable it was given.
// When VELN_TEST_BOOTSTRAP_MOVE names a file, it first renames it to that
// name with ".moved" appended, as a user may move the running installer.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "child_text.hpp"

namespace {

std::wstring variable(const wchar_t* name) {
    std::wstring value(32768, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size())));
    return value;
}

using veln::test::utf8;

}  // namespace

int main() {
    if (const std::wstring log = variable(L"VELN_TEST_BOOTSTRAP_LOG"); !log.empty()) {
        std::wstring self(32768, L'\0');
        self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
        std::wstring folder(32768, L'\0');
        folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
        std::string lines = utf8(GetCommandLineW()) + "\n" + utf8(self) + "\n" + utf8(folder) + "\n";
        for (const wchar_t* name : {L"VELN_WEBVIEW_HOST", L"VELN_WEBVIEW_TOKEN"}) {
            if (const std::wstring value = variable(name); !value.empty())
                lines += utf8(name) + "=" + utf8(value) + "\n";
        }
        const HANDLE file = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_ALWAYS, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return 101;
        DWORD wrote = 0;
        WriteFile(file, lines.data(), static_cast<DWORD>(lines.size()), &wrote, nullptr);
        CloseHandle(file);
    }
    if (const std::wstring moved = variable(L"VELN_TEST_BOOTSTRAP_MOVE"); !moved.empty()) {
        if (!MoveFileExW(moved.c_str(), (moved + L".moved").c_str(), 0)) return 103;
    }
    const std::wstring action = variable(L"VELN_TEST_BOOTSTRAP");
    if (action == L"register") {
        const wchar_t version[] = L"120.0.2210.91";
        return RegSetKeyValueW(HKEY_CURRENT_USER,
                               L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
                               L"pv", REG_SZ, version, sizeof version) == ERROR_SUCCESS
                   ? 0
                   : 102;
    }
    return static_cast<int>(std::wcstoul(action.c_str(), nullptr, 10));
}
