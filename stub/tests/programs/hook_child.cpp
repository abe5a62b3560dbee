// A hook for the engine's tests. Its arguments are steps, done in order:
//   out HEX          writes the bytes given in hexadecimal to standard output
//   fill N           writes N bytes "x"
//   echo N           reads N lines from standard input and writes each as
//                    "got:" and the hex of its bytes, line end included
//   close            closes standard output
//   await-eof MS     reads standard input to its end; ends with 9 if the end
//                    has not come within MS milliseconds
//   pwd              writes the current folder and a line feed
//   cat FILE         writes the file's bytes
//   print-args       writes every later argument on a line of its own, then ends
//   cwd FILE         writes the current folder into FILE
//   exit N           ends with exit code N
// Without arguments it stands in for an installed product: it adds a line to
// the file beside itself named like it with ".started" appended, then waits
// to be ended.
#include <windows.h>
#include <shellapi.h>

#include <io.h>

#include <cstdlib>
#include <string>

#include "child_text.hpp"

namespace {

HANDLE out = nullptr;

using veln::test::utf8;
using veln::test::write_all;

std::string from_hex(const std::wstring& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::wcstoul(hex.substr(i, 2).c_str(), nullptr, 16));
    return bytes;
}

std::string to_hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        hex += digits[static_cast<unsigned char>(c) >> 4];
        hex += digits[static_cast<unsigned char>(c) & 15];
    }
    return hex;
}

std::wstring current_folder() {
    std::wstring folder(GetCurrentDirectoryW(0, nullptr), L'\0');
    folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
    return folder;
}

// One line of standard input, its line feed included; empty at the end.
std::string read_line() {
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    std::string line;
    char c = 0;
    DWORD got = 0;
    while (ReadFile(in, &c, 1, &got, nullptr) && got == 1) {
        line += c;
        if (c == '\n') break;
    }
    return line;
}

DWORD WINAPI drain_input(void*) {
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    char buffer[256];
    DWORD got = 0;
    while (ReadFile(in, buffer, sizeof buffer, &got, nullptr)) {
    }
    return 0;
}

int stand_in_product() {
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    const HANDLE file = CreateFileW((self + L".started").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 102;
    write_all(file, "started\n");
    CloseHandle(file);
    Sleep(INFINITE);
    return 0;
}

}  // namespace

int main() {
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (argv == nullptr) return 100;
    if (count < 2) return stand_in_product();
    out = GetStdHandle(STD_OUTPUT_HANDLE);

    for (int i = 1; i < count; ++i) {
        const std::wstring step = argv[i];
        const bool has_value = i + 1 < count;
        if (step == L"out" && has_value) {
            write_all(out, from_hex(argv[++i]));
        } else if (step == L"fill" && has_value) {
            write_all(out, std::string(std::wcstoul(argv[++i], nullptr, 10), 'x'));
        } else if (step == L"echo" && has_value) {
            for (unsigned long n = std::wcstoul(argv[++i], nullptr, 10); n > 0; --n)
                write_all(out, "got:" + to_hex(read_line()) + "\n");
        } else if (step == L"close") {
            // The C runtime holds a copy of the handle of its own under Wine.
            _close(1);
            CloseHandle(out);
            out = nullptr;
        } else if (step == L"await-eof" && has_value) {
            const DWORD limit = std::wcstoul(argv[++i], nullptr, 10);
            const HANDLE reader = CreateThread(nullptr, 0, drain_input, nullptr, 0, nullptr);
            if (reader == nullptr || WaitForSingleObject(reader, limit) != WAIT_OBJECT_0) return 9;
        } else if (step == L"pwd") {
            write_all(out, utf8(current_folder()) + "\n");
        } else if (step == L"cat" && has_value) {
            const HANDLE file =
                CreateFileW(argv[++i], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
            if (file == INVALID_HANDLE_VALUE) return 103;
            char buffer[4096];
            DWORD got = 0;
            while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
                write_all(out, std::string(buffer, got));
            CloseHandle(file);
        } else if (step == L"print-args") {
            for (++i; i < count; ++i) write_all(out, utf8(argv[i]) + "\n");
        } else if (step == L"cwd" && has_value) {
            const HANDLE file = CreateFileW(argv[++i], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            if (file == INVALID_HANDLE_VALUE) return 104;
            write_all(file, utf8(current_folder()));
            CloseHandle(file);
        } else if (step == L"exit" && has_value) {
            ExitProcess(static_cast<UINT>(std::wcstoul(argv[++i], nullptr, 10)));
        } else {
            return 100;
        }
    }
    return 0;
}
