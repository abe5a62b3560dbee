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
//   hold PARENT PREFIX [NAME]
//                    waits for a folder in PARENT whose name starts with PREFIX, holds it
//                    (or, with NAME, the file NAME inside it) open without delete sharing
//                    (renames and removals of it fail), writes "held" to standard output,
//                    then waits to be ended
//   value KEY NAME DATA
//                    waits until the text value NAME of HKEY_CURRENT_USER\KEY reads DATA
//                    (an empty DATA: until there is no such value), writes "seen", ends
//   kill-at KEY NAME DATA PROGRAM [ARGUMENT...]
//                    starts PROGRAM and ends it (exit code 1) the moment the value reads
//                    DATA, writing "killed"; or writes "ended N" when it ended first with N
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

int hold_folder(const std::wstring& parent, const std::wstring& prefix, const std::wstring& name) {
    for (;;) {
        WIN32_FIND_DATAW data;
        const HANDLE find = FindFirstFileW((parent + L"\\" + prefix + L"*").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            FindClose(find);
            std::wstring path = parent + L"\\" + data.cFileName;
            if (!name.empty()) path += L"\\" + name;
            const HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
            if (held != INVALID_HANDLE_VALUE) {
                write_all(GetStdHandle(STD_OUTPUT_HANDLE), "held\n");
                Sleep(INFINITE);
            }
        }
        Sleep(1);
    }
}

bool reads(const std::wstring& key, const std::wstring& name, const std::wstring& data) {
    wchar_t text[4096];
    DWORD size = sizeof text;
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, text, &size) !=
        ERROR_SUCCESS)
        return data.empty();
    return data == text;
}

// Waits until the value reads the data or the process (when given) ends;
// true for the value. Each change below the key's parent wakes it, once
// that parent exists.
bool wait_for_value(const std::wstring& key, const std::wstring& name, const std::wstring& data, HANDLE process) {
    HKEY watched = nullptr;
    const std::wstring parent = key.substr(0, key.rfind(L'\\'));
    const HANDLE changed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    for (;;) {
        if (!watched && RegOpenKeyExW(HKEY_CURRENT_USER, parent.c_str(), 0, KEY_NOTIFY, &watched) != ERROR_SUCCESS)
            watched = nullptr;
        if (watched)
            RegNotifyChangeKeyValue(watched, TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, changed, TRUE);
        if (reads(key, name, data)) return true;
        const HANDLE waits[] = {changed, process};
        if (WaitForMultipleObjects(process ? 2 : 1, waits, FALSE, watched ? 20 : 1) == WAIT_OBJECT_0 + 1)
            return reads(key, name, data);
    }
}

int kill_at(const std::wstring& key, const std::wstring& name, const std::wstring& data, int count, wchar_t** argv) {
    std::wstring line;
    for (int i = 0; i < count; ++i) line += (i ? L" \"" : L"\"") + std::wstring(argv[i]) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return 105;
    if (wait_for_value(key, name, data, info.hProcess) && TerminateProcess(info.hProcess, 1)) {
        WaitForSingleObject(info.hProcess, INFINITE);
        write_all(GetStdHandle(STD_OUTPUT_HANDLE), "killed\n");
        return 0;
    }
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    write_all(GetStdHandle(STD_OUTPUT_HANDLE), "ended " + std::to_string(code) + "\n");
    return 0;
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
    if (mode == L"hold" && (count == 4 || count == 5)) return hold_folder(argv[2], argv[3], count == 5 ? argv[4] : L"");
    if (mode == L"value" && count == 5) {
        wait_for_value(argv[2], argv[3], argv[4], nullptr);
        write_all(out, "seen\n");
        return 0;
    }
    if (mode == L"kill-at" && count >= 6) return kill_at(argv[2], argv[3], argv[4], count - 5, argv + 5);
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
