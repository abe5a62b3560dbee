// Starts the stub as a user would, and waits for its exit code.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace veln::test {

struct Child {
    PROCESS_INFORMATION info{};
    ~Child() {
        if (info.hProcess) CloseHandle(info.hProcess);
        if (info.hThread) CloseHandle(info.hThread);
    }
    // The exit code, or none when the process is still running after `wait`.
    std::optional<DWORD> exit_code(std::chrono::milliseconds wait) const {
        if (WaitForSingleObject(info.hProcess, static_cast<DWORD>(wait.count())) != WAIT_OBJECT_0) return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(info.hProcess, &code);
        return code;
    }
};

// `arguments` is appended to the quoted program name as it stands.
inline bool start(Child& child, const std::filesystem::path& program, const std::wstring& arguments) {
    std::wstring line = L"\"" + program.wstring() + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    return CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &child.info) != 0;
}

}  // namespace veln::test
