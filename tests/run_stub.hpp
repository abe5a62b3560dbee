// Starts the stub as a user would, and waits for its exit code.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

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

// Whether a failed start is Wine's own: under load it now and then fails to
// start a program that is there, before any of the program runs. A start
// refused for what the tests or the stub did to the file (gone, in use,
// being deleted, not a program) is not.
inline bool failed_in_wine(const std::filesystem::path& program, DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_BAD_EXE_FORMAT: return false;
        default: {
            std::error_code ignored;
            return std::filesystem::is_regular_file(program, ignored);
        }
    }
}

// `arguments` is appended to the quoted program name as it stands. A start
// that failed in Wine is tried once more, and the output says so; a start
// that fails for good says why.
inline bool start(Child& child, const std::filesystem::path& program, const std::wstring& arguments) {
    const auto attempt = [&]() -> DWORD {
        std::wstring line = L"\"" + program.wstring() + L"\" " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        return CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                              &child.info) != 0
                   ? ERROR_SUCCESS
                   : GetLastError();
    };
    DWORD error = attempt();
    if (error != ERROR_SUCCESS && failed_in_wine(program, error)) {
        std::printf("Wine did not start %ls (error %lu); starting it once more\n", program.c_str(), error);
        error = attempt();
    }
    if (error != ERROR_SUCCESS) std::printf("cannot start %ls: error %lu\n", program.c_str(), error);
    return error == ERROR_SUCCESS;
}

}  // namespace veln::test
