// Stands in for a system program (PowerShell, netsh) in the engine's tests.
// Each start appends its exact command line and a line feed to the file
// named like this program with ".log" appended, then ends with the code for
// this call from the file with ".codes" appended: whitespace-separated codes,
// the n-th for the n-th call, the last one for every later call, 0 without
// the file.
#include <windows.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "child_text.hpp"

namespace {

using veln::test::utf8;

std::string read_all(const std::wstring& path) {
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
}

}  // namespace

int main() {
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    const std::wstring log = self + L".log";

    std::size_t calls = 0;
    for (const char c : read_all(log)) calls += c == '\n';
    std::vector<unsigned long> codes;
    std::istringstream words(read_all(self + L".codes"));
    for (std::string word; words >> word;) codes.push_back(std::strtoul(word.c_str(), nullptr, 10));

    const HANDLE file = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 101;
    const std::string line = utf8(GetCommandLineW()) + "\n";
    DWORD wrote = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &wrote, nullptr);
    CloseHandle(file);

    if (codes.empty()) return 0;
    return static_cast<int>(codes[calls < codes.size() ? calls : codes.size() - 1]);
}
