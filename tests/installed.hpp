// What an end-to-end test reads back after running an installer: registry
// texts, the installed files, the last line of install.log.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cwchar>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "run_stub.hpp"
#include "testing/files.hpp"

namespace veln::test {

inline std::optional<std::wstring> registry_text(HKEY hive, const wchar_t* key, const wchar_t* name) {
    DWORD size = 0;
    if (RegGetValueW(hive, key, name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
    std::wstring text(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(hive, key, name, RRF_RT_REG_SZ, nullptr, text.data(), &size) != ERROR_SUCCESS) return std::nullopt;
    text.resize(wcslen(text.c_str()));
    return text;
}

// Every file below the folder with its contents, install.log aside.
inline std::map<std::string, std::string> tree(const std::filesystem::path& root) {
    auto files = folder_tree(root);
    files.erase("install.log");
    return files;
}

// The message of install.log's last line "[seconds] message".
inline std::string last_log_line(const std::filesystem::path& target) {
    std::string log = read_file(target / "install.log");
    if (!log.empty() && log.back() == '\n') log.pop_back();
    const std::string line = log.substr(log.rfind('\n') + 1);
    EXPECT_EQ(line.front(), '[') << line;
    return line.substr(line.find("] ") + 2);
}

// What run() gives for a program that did not start or did not end.
inline constexpr DWORD no_exit_code = 9999;

// Runs the program to its end (two minutes at most) and gives its exit code.
// One still running then is ended, so that it holds nothing of later tests.
inline DWORD run(const std::filesystem::path& program, const wchar_t* arguments) {
    Child child;
    if (!start(child, program, arguments)) {
        ADD_FAILURE() << "cannot start " << program.string();
        return no_exit_code;
    }
    const auto code = child.exit_code(std::chrono::seconds(120));
    if (!code) {
        ADD_FAILURE() << program.string() << " is still running after 120 s; ending it";
        TerminateProcess(child.info.hProcess, no_exit_code);
    }
    return code.value_or(no_exit_code);
}

}  // namespace veln::test
