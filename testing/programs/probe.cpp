// A child program for the engine's tests. The first argument picks what it does:
//   (none)           writes its current folder to started.txt beside itself, then waits to be ended
//   args             writes every later argument to standard output, each followed by a NUL
//   cwd FILE         writes its current folder to FILE, then waits to be ended
//   sleep            waits to be ended
//   echo             copies standard input to standard output until the input ends
//   exit N           ends with exit code N
//   handle VALUE     ends with 1 when VALUE (decimal) is an open handle here, else 0
//   open FILE        opens the file without delete sharing (it cannot be deleted), writes
//                    "held" to standard output, then waits to be ended
//   hold PARENT PREFIX
//                    waits for a folder in PARENT whose name starts with PREFIX, holds it
//                    open without delete sharing (renames and removals of it fail), writes
//                    "held" to standard output, then waits to be ended
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>

#include "child_text.hpp"

namespace {

using veln::test::utf8;
using veln::test::write_all;

// Writes the current folder to the file and waits to be ended.
int report_folder(const wchar_t* file_name) {
    wchar_t folder[4096];
    const DWORD length = GetCurrentDirectoryW(4096, folder);
    if (length == 0 || length >= 4096) return 101;
    const HANDLE file = CreateFileW(file_name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 102;
    write_all(file, utf8(folder));
    CloseHandle(file);
    Sleep(INFINITE);
    return 0;
}

int hold_folder(const std::wstring& parent, const std::wstring& prefix) {
    for (;;) {
        WIN32_FIND_DATAW data;
        const HANDLE find = FindFirstFileW((parent + L"\\" + prefix + L"*").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            FindClose(find);
            const HANDLE folder =
                CreateFileW((parent + L"\\" + data.cFileName).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
            if (folder != INVALID_HANDLE_VALUE) {
                write_all(GetStdHandle(STD_OUTPUT_HANDLE), "held\n");
                Sleep(INFINITE);
            }
        }
        Sleep(2);
    }
}

}  // namespace

int main() {
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (argv == nullptr) return 100;
    if (count == 1) {
        wchar_t self[4096];
        const DWORD length = GetModuleFileNameW(nullptr, self, 4096);
        if (length == 0 || length >= 4096) return 103;
        std::wstring path(self, length);
        path.resize(path.rfind(L'\\') + 1);
        return report_folder((path + L"started.txt").c_str());
    }
    const std::wstring mode = argv[1];
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);

    if (mode == L"args") {
        std::string text;
        for (int i = 2; i < count; ++i) text += utf8(argv[i]) + '\0';
        write_all(out, text);
        return 0;
    }
    if (mode == L"cwd" && count == 3) return report_folder(argv[2]);
    if (mode == L"sleep") Sleep(INFINITE);
    if (mode == L"hold" && count == 4) return hold_folder(argv[2], argv[3]);
    if (mode == L"open" && count == 3) {
        const HANDLE file =
            CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return 104;
        write_all(out, "held\n");
        Sleep(INFINITE);
    }
    if (mode == L"echo") {
        const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0) write_all(out, std::string(buffer, got));
        return 0;
    }
    if (mode == L"exit" && count == 3) return static_cast<int>(std::wcstoul(argv[2], nullptr, 10));
    if (mode == L"handle" && count == 3) {
        const auto value = static_cast<std::uintptr_t>(std::wcstoull(argv[2], nullptr, 10));
        DWORD flags = 0;
        return GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) ? 1 : 0;
    }
    return 100;
}
